// The local submit helper: a small SMTP server on the loopback interface that the user's own mail
// program sends through. Every message it receives is handed to the sealing step and, when that
// yields bytes, forwarded to the user's real server; otherwise the mail program gets a refusal and
// keeps the message.
//
// It never listens on anything but loopback, and loopback is not private: every program and every
// other user of this computer (and a web page, through the browser) can reach it. So a client
// must log in (AUTH PLAIN or LOGIN) with the credentials the mail-app recipe names before it may
// send; a line that looks like HTTP ends the connection at once. Nothing a client sends during
// AUTH is ever written anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/autoseal/error.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/socket.hpp"

namespace orvane::agent {

// What the sealing step decided for one message: the bytes to forward (nothing = refuse) and the
// seal status ("sealed", "unsigned-override", "refused-...").
struct SealDecision {
  std::optional<std::string> bytes;
  std::string status;
  // The refusal is temporary (451: the mail program keeps the message and tries again), e.g.
  // the record of an unsigned send could not be written.
  bool temporary = false;
  // For a refusal, its real cause: `reply` the text after the reply code for the mail program,
  // `reason` the end of the user's notice "Outgoing message not sent: ...". Empty: the general
  // "could not be sealed" texts.
  std::string reply = {};
  std::string reason = {};
  // Told whether the forward went through, once it has been tried; an armed unsigned send is
  // used up only on true and stays armed otherwise.
  std::function<void(bool accepted)> settle = nullptr;
};

// Who may send through the helper. An empty password lets nobody in (fail closed).
struct SubmitCredentials {
  std::string user;  // compared without regard to case; empty: any user name
  std::string password;
};

// A message the helper did not send, for the notice and the warning history.
struct SubmitRefusal {
  std::string reason;
  std::string subject;
  std::vector<std::string> recipients;
};

// What the user's real server answered to a command the helper passed on, and (for MAIL FROM)
// the SIZE it names (0: none).
struct UpstreamAnswer {
  int code = 0;
  std::string text;
  std::size_t size_limit = 0;
};

// The per-message work, injected so that the dialogue can be exercised on its own. Both run on
// the connection's thread and may throw; see the dialogue for how failures are answered.
struct SubmitHandler {
  std::function<SealDecision(const std::string& raw)> seal;
  using Forward = std::function<void(const std::string& bytes, const std::string& mail_from,
                                     const std::vector<std::string>& recipients)>;
  Forward forward;
  // What one connection forwards with: `forward` sends a message. When `mail` is set, the
  // connection proxies each transaction to the upstream as it happens (a before-queue proxy):
  // `mail` starts it at MAIL FROM (the server's answer and SIZE; a ForwardFailure with a 5xx
  // code refuses the message, any other failure leaves it to `forward` after DATA), `rcpt`
  // passes each RCPT TO on and the mail program gets the server's answer for it, `reset` ends
  // it (RSET, a refusal here). `forward` then sends the message as that transaction's DATA.
  struct ConnectionForward {
    Forward forward = nullptr;
    std::function<UpstreamAnswer(const std::string& from, std::size_t declared_size, bool body_8bit,
                                 bool smtputf8)>
        mail = nullptr;
    std::function<UpstreamAnswer(const std::string& to)> rcpt = nullptr;
    std::function<void()> reset = nullptr;
  };
  // When set, called once per connection (on its thread, at its first message) for the forward
  // step that connection uses instead of `forward`: it keeps what can be kept between the
  // connection's messages (the upstream session) and lets it go when the connection ends.
  std::function<ConnectionForward()> connection_forward;
  // Characters in the configured SMTP password; the relay log notes it on a failed forward so a
  // missing password can be told from a wrong one. The password itself never reaches the helper.
  std::size_t smtp_password_chars = 0;
  SubmitCredentials credentials;
  // The upstream is Gmail: its 535 means the app password is wrong, and the reply says so.
  bool upstream_is_gmail = false;
  // Called (on the connection's thread, never throwing into it) for every message refused or
  // not forwarded, so the refusal reaches the user and not only the mail program.
  std::function<void(const SubmitRefusal&)> refused;
  // Called (never throwing into the dialogue) once when failed logins show that someone is
  // guessing the helper's login, with the failures counted so far.
  std::function<void(std::size_t failures)> login_guessing;
};

// Replies the dialogue gives for a forward failure with this SMTP reply code (0: none).
struct ForwardFailure : agent::AutosealError {
  ForwardFailure(const std::string& text, int code)
      : agent::AutosealError(text), reply_code(code) {}
  int reply_code;
};

// The size the helper advertises in its EHLO reply (35 MiB).
inline constexpr std::size_t SUBMIT_MAX_MESSAGE_BYTES = 36700160;
// smtp-relay.log is cut to its newest half once it grows past this.
inline constexpr std::size_t MAX_RELAY_LOG_BYTES = 512000;

// Guards against a client that would make the helper hold unbounded data or threads forever.
struct SubmitLimits {
  // A message larger than this is read to its end line while discarded, then refused with 552.
  std::size_t max_message_bytes = SUBMIT_MAX_MESSAGE_BYTES;
  // A line (command or message line) longer than this without a line feed is discarded.
  std::size_t max_line_bytes = 1024 * 1024;
  // A connection that sends nothing for this long is closed with 421.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  // A command line must be complete within this long, however slowly its bytes trickle in.
  std::chrono::milliseconds command_timeout = std::chrono::minutes(5);
  // The whole DATA phase (354 to the end line) must be over within this long.
  std::chrono::milliseconds data_timeout = std::chrono::minutes(30);
  // Connections served at once; one more pushes out the oldest one not logged in (see below) or
  // is answered 421 and closed.
  int max_connections = 64;
  // Message bytes held by all connections together; DATA beyond this is answered 452.
  std::size_t max_bytes_in_flight = 4 * SUBMIT_MAX_MESSAGE_BYTES;
  // Failed logins (and unknown commands) after which a connection is closed.
  int max_auth_failures = 3;
  int max_bad_commands = 20;
  // Recipients of one message; one more is answered 452 (the mail program sends the rest in a
  // message of its own).
  std::size_t max_recipients = 1000;
  // A connection that has not logged in must send its first command within this long and have
  // logged in within login_timeout of its start.
  std::chrono::milliseconds first_command_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds login_timeout = std::chrono::seconds(30);
  // Connections not logged in that are served at once: the rest of max_connections is kept for
  // logged-in ones. When the share is full, a new connection pushes out the oldest one not
  // logged in that is older than unauthenticated_grace, so a mail program connecting always
  // gets its turn to log in; only when every waiting one is younger is it turned away (421).
  int max_unauthenticated = 48;
  std::chrono::milliseconds unauthenticated_grace = std::chrono::seconds(2);
  // Failed logins of all connections together slow every next login down: the first failure
  // costs login_delay, each further one twice the one before, up to login_delay_max. The count
  // starts again after login_quiet without a failure. login_notice_after failures make one
  // notice, and the logs get at most one line per login_log_interval about them.
  std::chrono::milliseconds login_delay = std::chrono::milliseconds(250);
  std::chrono::milliseconds login_delay_max = std::chrono::seconds(8);
  std::chrono::milliseconds login_quiet = std::chrono::minutes(15);
  std::size_t login_notice_after = 5;
  std::chrono::milliseconds login_log_interval = std::chrono::minutes(1);
};

// The failed logins of every connection of one helper, and the slow-down they earn. Decisions
// only: the caller waits and logs. Thread-safe.
class LoginThrottle {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `now` nothing: steady_clock.
  explicit LoginThrottle(const SubmitLimits& limits = {}, Now now = nullptr);

  // How long the next login attempt waits before its credentials are looked at.
  std::chrono::milliseconds delay();

  struct Failure {
    bool notify = false;        // the first failure of a run that reached login_notice_after
    std::size_t failures = 0;   // failures of this run so far
    std::size_t log_count = 0;  // >0: log one line for this many failures (this one included)
  };
  Failure failed();

  std::size_t failures();  // of the current run

 private:
  void forget_if_quiet(std::chrono::steady_clock::time_point now);

  std::chrono::milliseconds base_, max_, quiet_, log_interval_;
  std::size_t notice_after_;
  Now now_;
  std::mutex mutex_;
  std::size_t failures_ = 0;
  bool noticed_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_failure_, last_log_;
  std::size_t unlogged_ = 0;
};

// The not-logged-in connections of one helper, oldest first, so that the accept loop can make
// room for a new one. Thread-safe.
class WaitingConnections {
 public:
  struct Entry {
    std::uint64_t id;
    std::chrono::steady_clock::time_point since;
    std::shared_ptr<std::atomic<bool>> push_out;  // set: the connection ends at its next read
  };
  // Admits a new connection at `now`: when `share` are waiting, or `full` (every slot of the
  // helper is taken), the oldest waiting one older than `grace` is told to go. Nothing when
  // there is no room even so.
  std::optional<Entry> admit(std::chrono::steady_clock::time_point now, int share,
                             std::chrono::milliseconds grace, bool full = false);
  // The connection logged in; idempotent.
  void leave(std::uint64_t id);
  // The connection's thread ends (after leave or not; told to go or not).
  void ended(const Entry& entry);
  // Connections told to go whose threads have not ended yet.
  int leaving();
  std::size_t size();

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
  int leaving_ = 0;
};

struct SubmitServerOptions {
  std::string listen_host = "127.0.0.1";
  int listen_port = 2525;
  SubmitLimits limits;
  // Where smtp-relay.log goes; empty: the default state directory.
  std::filesystem::path state_dir;
};

// What every connection of one start shares; read-only once the helper runs.
struct SubmitContext {
  SubmitHandler handler;
  SubmitLimits limits;
  std::filesystem::path state_dir;  // the settings' state directory: the dialogue's events
  std::filesystem::path relay_log;  // smtp-relay.log in it
  std::atomic<int> open_connections{0};
  // Told each time a connection has been served to its end (open_connections changes under it).
  mutable std::mutex connections_mutex;
  mutable std::condition_variable connection_ended;
  // Message bytes held by all connections (counted by the connections themselves).
  mutable std::atomic<std::size_t> bytes_in_flight{0};
  // Shared by all connections: failed logins, and who has not logged in yet.
  mutable std::unique_ptr<LoginThrottle> throttle = std::make_unique<LoginThrottle>();
  mutable WaitingConnections waiting;
};

// Raised by LocalSubmitServer for a host that is not a loopback name.
struct SubmitBindError : agent::AutosealError {
  using agent::AutosealError::AutosealError;
};

// One listening socket and its accept loop; each accepted connection is served on a background
// thread of its own that outlives the server if it has to.
class LocalSubmitServer {
 public:
  // host: "localhost", "127.0.0.1" or "::1" (IPv6); anything else fails with "Outbound helper
  // binds localhost only.". Throws std::runtime_error with the system's text when the port
  // cannot be bound.
  LocalSubmitServer(std::shared_ptr<SubmitContext> context, const std::string& host, int port);
  ~LocalSubmitServer();
  LocalSubmitServer(const LocalSubmitServer&) = delete;
  LocalSubmitServer& operator=(const LocalSubmitServer&) = delete;

  // Runs the accept loop on a new thread.
  void start();
  // Ends the accept loop, waits for it, closes the socket. Open connections go on. Idempotent.
  void shutdown();

  const std::string& host() const { return host_; }
  int port() const { return port_; }  // the bound port (the kernel's pick when asked for 0)

 private:
  void accept_loop();

  std::shared_ptr<SubmitContext> context_;
  std::string host_;
  int port_ = 0;
  agent::util::net::SocketHandle listener_ = agent::util::net::kNoSocket;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The handle of a running helper.
class SubmitListeners {
 public:
  SubmitListeners(std::shared_ptr<SubmitContext> context,
                  std::vector<std::unique_ptr<LocalSubmitServer>> servers);
  ~SubmitListeners();  // shuts down
  SubmitListeners(SubmitListeners&&) noexcept = default;
  SubmitListeners& operator=(SubmitListeners&&) noexcept = default;

  // Stops every listener (waiting until each accept loop has ended) and closes the sockets.
  void shutdown();

  const std::vector<std::unique_ptr<LocalSubmitServer>>& servers() const { return servers_; }
  // Connections accepted by these listeners that are still being served.
  int open_connections() const { return context_ ? context_->open_connections.load() : 0; }
  // Waits up to `limit` until every accepted connection has been served to its end; true then.
  bool wait_until_served(std::chrono::milliseconds limit) const;
  // The failed logins of the current run and the wait they now put before each login.
  std::size_t failed_logins() const { return context_ ? context_->throttle->failures() : 0; }
  std::chrono::milliseconds login_delay() const {
    return context_ ? context_->throttle->delay() : std::chrono::milliseconds(0);
  }

 private:
  std::shared_ptr<SubmitContext> context_;
  std::vector<std::unique_ptr<LocalSubmitServer>> servers_;
};

// The loopback addresses for a configured listen host: "::1" alone; "localhost" and "127.0.0.1"
// give 127.0.0.1 then ::1; anything else 127.0.0.1 only (the helper never leaves loopback).
std::vector<std::string> submit_addresses(std::string_view listen_host);

// Binds every address that can be bound and starts its accept loop. Throws std::runtime_error
// "Outbound helper failed to bind localhost: <address>: <error>; ..." when none could be.
// Port 0 binds a free port (the same one on the second address when it can).
SubmitListeners start_submit_server(const SubmitServerOptions& options, SubmitHandler handler);

struct SubmitSettings;  // seal.hpp

// The real per-message work for these settings: seal_or_original, then the forwarder that
// make_forwarder chooses for them once (SMTP or Microsoft Graph). The
// settings are copied; connections served with the handler never see later changes.
SubmitHandler sealing_handler(const SubmitSettings& settings);

// Starts the helper for the desktop: listen_host and listen_port from the settings, the real
// sealing and forwarding, the default limits. Fails as the overload above.
SubmitListeners start_submit_server(const SubmitSettings& settings);

// A message in canonical form: every line ends in CR LF (a bare CR or a bare LF becomes CR LF).
// The dialogue itself turns only bare LF into CR LF and refuses a message with a bare CR.
std::string canonical_line_ends(std::string_view raw);

// The header block of a message with the empty line that ends it (all of it when there is no
// body): what header lookups need, without parsing (and copying) a large body.
std::string_view header_block(std::string_view raw);

// Whether a DATA line (with its line end) ends the message: exactly a full stop and CR LF, when
// the line before it (or the DATA command) ended with CR LF. Only <CR><LF>.<CR><LF> ends DATA;
// every near miss (bare LF or CR around the full stop, spaces or tabs after it) is message text,
// so text inside a letter can never end it and be read as the next commands.
bool is_data_end_line(std::string_view line, bool after_crlf);

// Whether a command line is an HTTP request or header (a browser's cross-protocol POST).
bool looks_like_http(std::string_view line);

// Equality of two secrets in time that depends on neither their contents nor their lengths.
bool secrets_equal(std::string_view a, std::string_view b);

// The secret-store name of the helper password.
inline constexpr const char* HELPER_PASSWORD_SECRET = "submit.helper-password";

// The helper password of this install (generated once, kept in the secret store of state_dir):
// what the mail program logs in with when the outgoing account has no password of its own.
std::string helper_password(const std::filesystem::path& state_dir);

// The credentials the helper accepts for these settings: the SMTP user and password when both
// are set and no Graph token carries the mail, else any user name with the helper password.
SubmitCredentials submit_credentials(const SubmitSettings& settings);

// Tells the user of each refusal: a row "Outgoing message not sent: <reason>" (subject and
// recipients in its text) in the warning history of state_dir every time, and a notice at most
// once per interval, which counts the refusals held back since the one before. `screen` as
// agent::notify takes it (nothing: the settings decide); `now` the clock (nothing: steady_clock).
std::function<void(const SubmitRefusal&)> refusal_notifier(
    const std::filesystem::path& state_dir,
    std::chrono::milliseconds interval = std::chrono::minutes(1),
    std::optional<bool> screen = std::nullopt,
    std::function<std::chrono::steady_clock::time_point()> now = nullptr);

// The notice for a run of failed logins to the helper.
inline constexpr std::string_view LOGIN_GUESSING_TITLE =
    "Someone on this computer is guessing Orvane's mail login";

// Tells the user once per run of failed logins (SubmitHandler::login_guessing): a notice and a
// warning history row in state_dir. `screen` as agent::notify takes it.
std::function<void(std::size_t failures)> login_guessing_notifier(
    const std::filesystem::path& state_dir, std::optional<bool> screen = std::nullopt);

// The SubmitSettings the desktop and the watch start the helper with, from loaded settings whose
// stored secrets are applied: the SMTP password from the variable outbound.password_env names,
// the sender token, the stored Graph token (else ORVANE_GRAPH_TOKEN).
SubmitSettings submit_settings_for(const agent::AgentConfig& config);

// What a mail program logs in to the helper with, for the Mail app window and the first-send
// report: `password` the helper password to copy when that is what the helper accepts (empty
// when the outgoing account's own password is), `note` one sentence saying which.
struct HelperLogin {
  std::string password;
  std::string note;
};

// From the stored settings (default: the default settings file) and secrets. Throws what
// loading the settings or the secret store throws.
HelperLogin helper_login(const std::optional<std::filesystem::path>& config_path = std::nullopt);

// The desktop's start of the helper from the stored settings.
struct SubmitStart {
  bool enabled = false;                      // the settings switch auto-seal on
  std::optional<SubmitListeners> listeners;  // the running helper; empty when off or failed
  std::string status;                        // the status line; "" when auto-seal is off
};

// Loads the settings (default: the default settings file) and the stored secrets, and when
// auto-seal is on starts the helper with the SubmitSettings built from them: the SMTP password
// from the variable outbound.password_env names, the sender token, the stored Graph token (else
// ORVANE_GRAPH_TOKEN). Logs "auto-seal-listen" or "auto-seal-listen-failed". Never throws: a
// failure of any step is the "Auto-seal helper failed: ..." status.
SubmitStart maybe_start_submit(
    const std::optional<std::filesystem::path>& config_path = std::nullopt);

// The address of a MAIL FROM / RCPT TO command line (its bytes without the line end), exactly as
// the mail program named it, or nothing when the line does not name exactly one address: after
// the colon (and optional spaces) a path in angle brackets, or a bare address, then only
// " KEY[=VALUE]" parameters. Nothing for a NUL, CR, LF or other control byte anywhere, bytes
// that are not UTF-8, a second address (after a comma or a space), a second "@" outside quotes,
// an unclosed bracket. "<>" gives "" (the null sender; the caller decides where it may stand).
std::optional<std::string> parse_smtp_path(std::string_view command);

struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;
};

// The sender (first From) and recipients (first To, Cc, Bcc, in that order; duplicates kept)
// named in the message's own headers.
Envelope extract_envelope(std::string_view raw);

// Serves one accepted connection to its end (the SMTP dialogue). Takes ownership of the socket.
// `waiting`: its entry among the connections not logged in (it leaves them when it logs in).
void serve_submit_connection(agent::util::net::SocketHandle socket, const std::string& peer_ip,
                             const SubmitContext& context,
                             const WaitingConnections::Entry& waiting);

}  // namespace orvane::agent
