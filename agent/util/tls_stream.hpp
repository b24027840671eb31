// A blocking TCP stream for the line protocols the agent speaks (IMAP, SMTP): plain or TLS from
// the first byte, upgraded in place by STARTTLS, with connect and read time limits. TLS always
// verifies the certificate chain against the shipped CA file and the host name. Protocol code
// takes a StreamFactory, so tests can script a whole conversation with a fake Stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/util/error.hpp"

namespace orvane::agent::util {

// Connecting, reading, writing or the TLS handshake failed (refused, reset, closed by the peer,
// certificate not trusted or not for this host). `failure` says which kind.
struct StreamError : UtilError {
  explicit StreamError(const std::string& message, TransportFailure kind = TransportFailure::failed)
      : UtilError(message), failure(kind) {}
  TransportFailure failure;
};

// A connect or read time limit passed.
struct StreamTimeout : StreamError {
  explicit StreamTimeout(const std::string& message)
      : StreamError(message, TransportFailure::timed_out) {}
};

enum class StreamSecurity { plain, tls };

struct StreamOptions {
  std::string host;
  std::uint16_t port = 0;
  StreamSecurity security = StreamSecurity::tls;
  // Resolving, connecting and (for TLS) the handshake together.
  std::chrono::milliseconds connect_timeout{15000};
  // The longest wait for the peer on any one read or write; a STARTTLS handshake too.
  std::chrono::milliseconds read_timeout{30000};
};

class Stream {
 public:
  virtual ~Stream() = default;

  // The next line without its line end (CRLF, or a bare LF). Throws StreamError when the peer
  // closes first or the line grows past max_length, StreamTimeout when the peer goes quiet.
  virtual std::string read_line(std::size_t max_length = 1 << 20) = 0;
  // Exactly n bytes (IMAP literals, for one).
  virtual std::string read_exact(std::size_t n) = 0;
  virtual void write_all(std::string_view data) = 0;
  // A time by which every read must be done, on top of the per-read limit (a protocol's whole
  // command); nothing clears it. Streams that do not support it ignore it.
  virtual void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    (void)deadline;
  }
  // Starts TLS on the open connection (after the protocol's STARTTLS exchange), verifying the
  // server as for implicit TLS. Bytes the server sent before the handshake are refused, since
  // they could not have been protected.
  virtual void start_tls() = 0;
  virtual bool is_tls() const = 0;
  // Ends the connection (a TLS close_notify first when possible); further calls throw.
  virtual void close() = 0;
};

using StreamFactory = std::function<std::unique_ptr<Stream>(const StreamOptions&)>;

// Opens a real connection. Throws StreamError / StreamTimeout; a CA file that cannot be loaded
// is a StreamError carrying the TLS library's message.
std::unique_ptr<Stream> connect_stream(const StreamOptions& options);

// The factory protocol code uses unless a test hands it another.
StreamFactory real_stream_factory();

}  // namespace orvane::agent::util
