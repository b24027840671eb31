// The OS credential store behind the "keyring" secret backend, one implementation per system
// (Secret Service on Linux, Keychain on macOS, none elsewhere). Entries are generic passwords
// under service KEYRING_SERVICE with the secret's name as account. The store keeps no state of
// its own: the secret store asks detect() once per session and remembers the answer.
#pragma once

#include <optional>
#include <string>

namespace orvane::agent::credential_store {

// What detect() found for the current session.
struct Presence {
  // A store exists in this session (a Secret Service owns or can be started under its bus
  // name), even if it was too slow to answer while we waited.
  bool present = false;
  // It answered within the wait.
  bool answering = false;
  // Why no store, or why it did not answer; empty when all is well.
  std::string why;
};

// Looks for the store of the current session, waiting a bounded time for one that exists but
// is slow (a keyring still starting at login). With no session at all it answers at once.
Presence detect();

// Names the session detect() would look in (the session bus address on Linux), so an answer
// can be kept for exactly that session; cheap, never talks to the store.
std::string session_id();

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
