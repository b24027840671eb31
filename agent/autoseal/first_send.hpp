// The first-send check: the one recommended first run of auto-seal. A fixed row of probes that
// stops at the first red light — is the local submit helper listening, does a test message reach
// it, did the provider accept the sealed send, is the public verify page up — plus the texts
// that explain it and the values a user types into a mail program.
//
// Probes never throw: every failure becomes a red Probe carrying the error's text, so whoever
// shows the report (the window, orvane-agent --first-send) only has to print it.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

inline constexpr const char* LISTEN_HOST = "127.0.0.1";
inline constexpr int LISTEN_PORT = 2525;
// The probe names, in run order.
inline constexpr std::array<std::string_view, 4> PROBES{"listen", "mail_data", "provider_accept",
                                                        "verify_hint"};

// The public verify page's check address (the verify service with its ORVANE_VERIFY_URL override,
// path "/email/verify"). Read on every call so an override set after start-up counts; throws
// services::ServiceUrlError for an override that is not an allowed address.
std::string VERIFY();

// The probe message's fixed addresses: on the local host, where no real server delivers.
inline constexpr const char* PROBE_ADDRESS = "probe@localhost";
inline constexpr const char* PROBE_MESSAGE_ID = "<first-send-probe@localhost>";

// One probe's outcome.
struct Probe {
  std::string id;
  bool ok = false;
  std::string detail;
  bool skipped = false;
};

struct WizardResult {
  std::vector<Probe> probes;  // in run order

  // The first probe that is neither skipped nor ok.
  std::optional<Probe> first_red() const;
  // No first red, and every probe skipped or ok.
  bool ok() const;
};

using ProbeOperation = std::function<Probe()>;

// Opens a TCP connection within the time limit and closes it at once.
Probe probe_listen(const std::string& host = LISTEN_HOST, int port = LISTEN_PORT,
                   std::chrono::milliseconds timeout = std::chrono::seconds(1));

// The login the helper asks for before it takes mail (AUTH PLAIN).
struct ProbeLogin {
  std::string user;
  std::string password;
};

// Sends the probe message through the helper over SMTP, logged in when a login is given (without
// one the helper's 530 still proves it listens). The time limit applies to the connect and to
// each wait for an answer.
Probe probe_mail_data(const std::string& host = LISTEN_HOST, int port = LISTEN_PORT,
                      std::chrono::milliseconds timeout = std::chrono::seconds(8),
                      const std::optional<ProbeLogin>& login = std::nullopt);

// GETs the check address (nothing: VERIFY()) over HTTPS, following redirects.
Probe probe_verify_hint(const std::optional<std::string>& url = std::nullopt,
                        std::chrono::milliseconds timeout = std::chrono::seconds(8));

// Runs the probes in PROBES order. An empty `listen` means probe_listen(); the other empty
// operations are recorded as skipped and ok ("not run in this session"). After a red probe the
// rest are skipped and not ok. An operation that throws is a red probe with the error's text.
WizardResult run_first_send(ProbeOperation listen = {}, ProbeOperation mail_data = {},
                            ProbeOperation provider_accept = {}, ProbeOperation verify_hint = {});

// The check's explanation, one line feed after every line.
std::string wizard_copy();

// The report as the desktop shows it: "First-send probes passed." or "Stopped at the first red
// light.", then the explanation, an empty line and one "<mark> <name>: <detail>" line per probe
// (mark "skip", "ok" or "STOP"). No trailing line feed.
std::string first_send_report(const WizardResult& result);

// The message probe_mail_data sends (CRLF line ends).
std::string probe_message();

// What a user enters in a mail program to send through the helper.
struct HelperSettings {
  std::string host;
  int port = 0;
  std::string encryption;
  std::string username;
  std::string password;
};

HelperSettings helper_settings();

}  // namespace orvane::agent
