// Backend choice and the two file-based backends. The credential store and DPAPI sit behind
// small per-OS interfaces (credential_store.hpp, dpapi.hpp).
#include "agent/secrets.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "agent/credential_store.hpp"
#include "agent/dpapi.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// Compares against fixed characters, so the result does not depend on the locale and a byte of a
// UTF-8 character is not taken for a blank.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Moves both ends inward until they meet a non-blank character. Text made of blanks alone ends
// with begin equal to end and gives "".
std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool running_on_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

// Marked noreturn so that get_secret may end with this call although it has a return type.
[[noreturn]] void unknown_backend(const std::string& backend) {
  throw std::runtime_error("Unknown ORVANE_SECRET_BACKEND=" + backend);
}

// Makes an empty secret read as no secret, so callers have one case to handle instead of two.
std::optional<std::string> absent_if_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// --- "file": the UTF-8 text as it is, in <name>.secret ---

util::WriteOptions owner_only_write() {
  util::WriteOptions options;
  options.owner_only = true;
  return options;
}

void file_put(const std::string& name, const std::string& value, const fs::path& state_dir) {
  const fs::path target = state_dir / (name + ".secret");
  util::write_file_atomic(target, value, owner_only_write());
}

// The trim drops a line feed that an editor may have added: a file holding "abc" and a line feed
// reads as "abc". Blanks at the ends of a secret are therefore not kept by this backend.
std::optional<std::string> file_get(const std::string& name, const fs::path& state_dir) {
  const auto text = util::read_file_if_exists(state_dir / (name + ".secret"));
  if (!text) return std::nullopt;
  return absent_if_empty(trim(*text));
}

// --- "dpapi": the blob DPAPI returns, in <name>.dpapi ---

void dpapi_put(const std::string& name, const std::string& value, const fs::path& state_dir) {
  // Runs before the value is encrypted and before the file is touched, so a failure here leaves an
  // earlier secret in place.
  dpapi::ensure_usable();
  const std::string blob = dpapi::protect(value);
  const fs::path target = state_dir / (name + ".dpapi");
  util::write_file_atomic(target, blob, owner_only_write());
}

std::optional<std::string> dpapi_get(const std::string& name, const fs::path& state_dir) {
  dpapi::ensure_usable();
  const auto blob = util::read_file_if_exists(state_dir / (name + ".dpapi"));
  if (!blob) return std::nullopt;
  // The trim comes after unprotect. The blob is binary, and cutting bytes that happen to look like
  // blanks would damage it.
  return absent_if_empty(trim(dpapi::unprotect(*blob)));
}

// --- "keyring": the OS credential store; the state directory plays no part ---

void keyring_put(const std::string& name, const std::string& value) {
  // Storing without a credential store is an error, since the value would be lost. keyring_get
  // treats the same situation as no secret, so reading goes on.
  if (!credential_store::available()) {
    throw std::runtime_error("Mailbox passwords belong in the OS keychain. Install " +
                             credential_store::component_name() +
                             " or set ORVANE_IMAP_PASSWORD in the environment. Do not write "
                             "passwords into agent.json.");
  }
  credential_store::put(name, value);
}

std::optional<std::string> keyring_get(const std::string& name) {
  if (!credential_store::available()) return std::nullopt;
  return credential_store::get(name);
}

}  // namespace

// The environment variable wins over the platform's choice, and " File " counts as "file". An
// unknown name is returned as it is; put_secret and get_secret then reject it.
std::string secret_backend() {
  const std::string forced = lower(trim(util::get_env_or_empty(SECRET_BACKEND_ENV)));
  if (!forced.empty()) return forced;
  if (running_on_windows()) return "dpapi";
  return credential_store::available() ? "keyring" : "file";
}

// The backend is worked out again on each call, here and in get_secret. A secret stored under one
// backend is not looked for in another after the choice changes.
void put_secret(const std::string& name, const std::string& value, const fs::path& state_dir) {
  const std::string backend = secret_backend();
  if (backend == "file") return file_put(name, value, state_dir);
  if (backend == "dpapi") return dpapi_put(name, value, state_dir);
  if (backend == "keyring") return keyring_put(name, value);
  unknown_backend(backend);
}

std::optional<std::string> get_secret(const std::string& name, const fs::path& state_dir) {
  const std::string backend = secret_backend();
  if (backend == "file") return file_get(name, state_dir);
  if (backend == "dpapi") return dpapi_get(name, state_dir);
  if (backend == "keyring") return keyring_get(name);
  unknown_backend(backend);
}

std::string dump_debug_names(const fs::path& state_dir) {
  return secret_backend() + " " + state_dir.string();
}

}  // namespace orvane::agent
