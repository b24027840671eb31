// Backend choice and the two file-based backends. The credential store and DPAPI sit behind
// small per-OS interfaces (credential_store.hpp, dpapi.hpp).
#include "agent/settings/secrets.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "agent/settings/config.hpp"
#include "agent/settings/credential_store.hpp"
#include "agent/settings/dpapi.hpp"
#include "agent/settings/error.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

bool running_on_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

[[noreturn]] void unknown_backend(const std::string& backend) {
  throw SettingsError("Unknown ORVANE_SECRET_BACKEND=" + backend);
}

std::optional<std::string> absent_if_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string forced_backend() {
  return util::ascii_lower(util::trim_ascii(util::get_env_or_empty(SECRET_BACKEND_ENV)));
}

// A secret's file: nothing when it is missing or anything but a regular file of its own (a
// folder, or a link, which is never followed to what it names). Throws util::FileError when it
// cannot be read.
std::optional<std::string> stored_file(const fs::path& path) {
  util::StateText text = util::read_state(path);
  if (text.status == util::StateText::Status::unreadable)
    throw util::FileError("Cannot read " + path.string() + ": " + text.reason);
  if (text.status != util::StateText::Status::read) return std::nullopt;
  return std::move(text.bytes);
}

// --- "file": the UTF-8 text as it is, in <name>.secret ---

void file_put(const std::string& name, const std::string& value, const fs::path& state_dir) {
  const fs::path target = state_dir / (name + ".secret");
  util::write_state(target, value);
}

std::optional<std::string> file_get(const std::string& name, const fs::path& state_dir) {
  const auto text = stored_file(state_dir / (name + ".secret"));
  if (!text) return std::nullopt;
  return absent_if_empty(util::trim_ascii(*text));
}

// --- "dpapi": the blob DPAPI returns, in <name>.dpapi ---

void dpapi_put(const std::string& name, const std::string& value, const fs::path& state_dir) {
  dpapi::ensure_usable();
  const std::string blob = dpapi::protect(value);
  const fs::path target = state_dir / (name + ".dpapi");
  util::write_state(target, blob);
}

std::optional<std::string> dpapi_get(const std::string& name, const fs::path& state_dir) {
  dpapi::ensure_usable();
  const fs::path source = state_dir / (name + ".dpapi");
  const auto blob = stored_file(source);
  if (!blob) return std::nullopt;
  try {
    return absent_if_empty(util::trim_ascii(dpapi::unprotect(*blob)));
  } catch (const SecretOsError& error) {
    throw SecretOsError(
        "The protected secret in " + path_to_text(source) + " cannot be read: " + error.what(),
        error.code);
  }
}

// --- the automatic choice, made once per session ---

// Probing the credential store costs D-Bus connections and, for a keyring still starting, seconds,
// so the answer is kept for the life of the process. It is keyed by the session it was found in:
// a process that is handed another session (a new login, a test's private bus) asks again.
struct StoreChoice {
  std::string session;
  credential_store::Presence presence;
  bool file_choice_logged = false;
};

std::mutex choice_mutex;
std::optional<StoreChoice> cached_choice;

// Called with choice_mutex held; the lock also keeps two threads from probing at once.
StoreChoice& current_choice() {
  const std::string session = credential_store::session_id();
  if (!cached_choice || cached_choice->session != session) {
    cached_choice = StoreChoice{session, credential_store::detect()};
  }
  return *cached_choice;
}

credential_store::Presence store_presence() {
  const std::lock_guard lock(choice_mutex);
  return current_choice().presence;
}

// A state folder whose secrets went to the credential store carries this note (no secret in it),
// so a later session where the store is missing refuses instead of quietly using plain files.
constexpr const char* KEYRING_NOTE = "secrets-in-keyring";

void note_keyring_used(const fs::path& state_dir) {
  const fs::path note = state_dir / KEYRING_NOTE;
  if (fs::exists(note)) return;
  util::write_state(note, "Secrets of this folder are kept in the OS credential store.\n");
}

// The automatic file backend is the fallback for a system with no credential store at all. It
// is refused for a folder whose secrets are in the store, and logged once when first used.
void check_file_fallback(const fs::path& state_dir) {
  const bool keyring_folder = fs::exists(state_dir / KEYRING_NOTE);
  credential_store::Presence presence;
  bool log_now = false;
  {
    const std::lock_guard lock(choice_mutex);
    StoreChoice& choice = current_choice();
    presence = choice.presence;
    if (!keyring_folder && !choice.file_choice_logged) log_now = choice.file_choice_logged = true;
  }
  if (keyring_folder) {
    throw SettingsError(
        "The secrets of this agent are kept in " + credential_store::component_name() +
        ", which cannot be reached in this session (" + presence.why +
        "). Start or unlock it and try again; the agent does not fall back to plain files.");
  }
  if (log_now) log_event("secret-store-file", {{"reason", presence.why}}, {.state_dir = state_dir});
}

// --- "keyring": the OS credential store; the state directory keeps only a note that it is used ---

[[noreturn]] void keyring_missing() {
  throw SettingsError("Mailbox passwords belong in the OS keychain. Install " +
                      credential_store::component_name() +
                      " or set ORVANE_IMAP_PASSWORD in the environment. Do not write "
                      "passwords into agent.json.");
}

void keyring_put(const std::string& name, const std::string& value, const fs::path& state_dir) {
  if (!store_presence().present) keyring_missing();
  // A store that exists but does not answer (locked, slow, gone) raises its own error here.
  credential_store::put(name, value);
  note_keyring_used(state_dir);
}

std::optional<std::string> keyring_get(const std::string& name, const fs::path& state_dir) {
  if (!store_presence().present) keyring_missing();
  auto value = credential_store::get(name);
  if (value) note_keyring_used(state_dir);
  return value;
}

}  // namespace

std::string secret_backend() {
  const std::string forced = forced_backend();
  if (!forced.empty()) return forced;
  if (running_on_windows()) return "dpapi";
  return store_presence().present ? "keyring" : "file";
}

void put_secret(const std::string& name, const std::string& value, const fs::path& state_dir) {
  const std::string backend = secret_backend();
  if (backend == "file" && forced_backend().empty()) check_file_fallback(state_dir);
  if (backend == "file") return file_put(name, value, state_dir);
  if (backend == "dpapi") return dpapi_put(name, value, state_dir);
  if (backend == "keyring") return keyring_put(name, value, state_dir);
  unknown_backend(backend);
}

std::optional<std::string> get_secret(const std::string& name, const fs::path& state_dir) {
  const std::string backend = secret_backend();
  if (backend == "file" && forced_backend().empty()) check_file_fallback(state_dir);
  if (backend == "file") return file_get(name, state_dir);
  if (backend == "dpapi") return dpapi_get(name, state_dir);
  if (backend == "keyring") return keyring_get(name, state_dir);
  unknown_backend(backend);
}

std::string dump_debug_names(const fs::path& state_dir) {
  return secret_backend() + " " + state_dir.string();
}

}  // namespace orvane::agent
