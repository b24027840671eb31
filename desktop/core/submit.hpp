// The local submit helper: a small SMTP server on the loopback interface that the user's own mail
// program sends through. Every message it receives is handed to the sealing step and, when that
// yields bytes, forwarded to the user's real server; otherwise the mail program gets a refusal and
// keeps the message.
//
// It never listens on anything but loopback: that is its whole protection. The AUTH exchange
// accepts whatever the mail program presents, because mail programs send the credentials or OAuth
// tokens meant for their real server, which this helper has no way to check; it never stores or
// logs them either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/util/socket.hpp"

namespace orvane::desktop {

// What the sealing step decided for one message: the bytes to forward (nothing = refuse) and the
// seal status ("sealed", "unsigned-override", "refused-...").
struct SealDecision {
  std::optional<std::string> bytes;
  std::string status;
};

// The per-message work, injected so that the dialogue can be exercised on its own. Both run on
// the connection's thread and may throw; see the dialogue for how failures are answered.
struct SubmitHandler {
  std::function<SealDecision(const std::string& raw)> seal;
  std::function<void(const std::string& bytes, const std::string& mail_from,
                     const std::vector<std::string>& recipients)>
      forward;
  // Characters in the configured SMTP password; the relay log notes it on a failed forward so a
  // missing password can be told from a wrong one. The password itself never reaches the helper.
  std::size_t smtp_password_chars = 0;
};

// The size the helper advertises in its EHLO reply (35 MiB).
inline constexpr std::size_t SUBMIT_MAX_MESSAGE_BYTES = 36700160;

// Guards against a client that would make the helper hold unbounded data or threads forever.
struct SubmitLimits {
  // A message larger than this is read to its end line while discarded, then refused with 552.
  std::size_t max_message_bytes = SUBMIT_MAX_MESSAGE_BYTES;
  // A line (command or message line) longer than this without a line feed is discarded.
  std::size_t max_line_bytes = 1024 * 1024;
  // A connection that sends nothing for this long is closed with 421.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
};

struct SubmitServerOptions {
  std::string listen_host = "127.0.0.1";
  int listen_port = 2525;
  SubmitLimits limits;
};

// What every connection of one start shares; read-only once the helper runs.
struct SubmitContext {
  SubmitHandler handler;
  SubmitLimits limits;
  std::filesystem::path relay_log;  // smtp-relay.log in the default state directory
  std::atomic<int> open_connections{0};
};

// Raised by LocalSubmitServer for a host that is not a loopback name.
struct SubmitBindError : std::runtime_error {
  using std::runtime_error::runtime_error;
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

// The real per-message work for these settings: seal_or_original, then forward_smtp. The
// settings are copied; connections served with the handler never see later changes.
SubmitHandler sealing_handler(const SubmitSettings& settings);

// Starts the helper for the desktop: listen_host and listen_port from the settings, the real
// sealing and forwarding, the default limits. Fails as the overload above.
SubmitListeners start_submit_server(const SubmitSettings& settings);

// The desktop's start of the helper from the stored settings.
struct SubmitStart {
  bool enabled = false;                     // the settings switch auto-seal on
  std::optional<SubmitListeners> listeners;  // the running helper; empty when off or failed
  std::string status;                       // the status line; "" when auto-seal is off
};

// Loads the settings (default: the default settings file) and the stored secrets, and when
// auto-seal is on starts the helper with the SubmitSettings built from them: the SMTP password
// from the variable outbound.password_env names, the sender token, the stored Graph token (else
// ORVANE_GRAPH_TOKEN). Logs "auto-seal-listen" or "auto-seal-listen-failed". Never throws: a
// failure of any step is the "Auto-seal helper failed: ..." status.
SubmitStart maybe_start_submit(const std::optional<std::filesystem::path>& config_path = std::nullopt);

// The address of a MAIL FROM / RCPT TO command: what follows the first colon, in angle brackets
// when given so, else its first word without surrounding "<" ">". "" when nothing follows.
std::string parse_smtp_path(std::string_view command);

struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;
};

// The sender (first From) and recipients (first To, Cc, Bcc, in that order; duplicates kept)
// named in the message's own headers.
Envelope extract_envelope(std::string_view raw);

// Serves one accepted connection to its end (the SMTP dialogue). Takes ownership of the socket.
void serve_submit_connection(agent::util::net::SocketHandle socket, const std::string& peer_ip,
                             const SubmitContext& context);

}  // namespace orvane::desktop
