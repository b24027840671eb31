// The OS credential store behind the "keyring" secret backend, one implementation per system
// (Secret Service on Linux, Keychain on macOS, none elsewhere). Entries are generic passwords
// under service KEYRING_SERVICE with the secret's name as account. Nothing is cached between
// calls: the user may unlock, start or stop the store at any time, and tests switch sessions.
#pragma once

#include <optional>
#include <string>

namespace orvane::agent::credential_store {

// Whether the store can be used right now. Never blocks for long: with no session to talk to,
// it answers false at once.
bool available();

// The component a user installs to get a credential store, named in the error shown when the
// keyring backend is forced but unusable.
std::string component_name();

// Stores value for account, replacing an earlier entry. Errors of the store itself (locked,
// access refused, service gone) are thrown as std::runtime_error with the store's message.
void put(const std::string& account, const std::string& value);

// The stored value, unchanged, or nothing when the store holds no entry for account.
std::optional<std::string> get(const std::string& account);

}  // namespace orvane::agent::credential_store
