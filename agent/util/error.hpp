// The root of every error Orvane throws on purpose, and the util library's own base.
//
// Each engine library has one base of its own (util::UtilError here, SettingsError,
// HostedError, RulesError, VaultModuleError, oauth::OAuthError, WatchError, AutosealError, and
// cli::CliError, desktop::DesktopError, standin::StandinError outside the engine), each derived
// from orvane::Error; every error type of a library derives from its library's base. Callers
// decide by TYPE (and by the server's reply code a type carries), never by the words of what():
// what() is for the event log and the diagnostics, and the user's wording is made at the edge
// that shows it (agent::human_error, the SMTP replies of auto-seal, the command line).
#pragma once

#include <stdexcept>

namespace orvane {

// A std::runtime_error, so code that catches the standard types keeps working.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace orvane

namespace orvane::agent::util {

// A helper of agent/util failed: files, processes, sockets, TLS, HTTP, encodings, JSON text.
struct UtilError : orvane::Error {
  using Error::Error;
};

// What kind of failure a connection (an HttpError or a StreamError) met, taken from the library's
// own code (libcurl's CURLcode, the resolver's and OpenSSL's results); the user's wording is
// chosen by it.
enum class TransportFailure {
  failed,      // refused, reset, closed, or anything else
  timed_out,   // a time limit passed
  unresolved,  // the host name could not be looked up
  insecure,    // the TLS handshake failed or the certificate was not accepted
};

}  // namespace orvane::agent::util
