/*
 * Carries a byte stream over TCP, plain or under TLS, with time limits on connecting, reading and
 * writing. connect_stream opens the socket and, for implicit TLS, runs the handshake at once; a
 * plain stream can be upgraded later through start_tls. Reads are served from buffer_, which fill
 * tops up, while writes go straight out. Each transfer is tried first, and the socket is waited on
 * only when the attempt could not proceed, so data already held inside the TLS layer is not
 * missed.
 */
#include "agent/util/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>

#include "agent/util/socket.hpp"
#include "agent/util/tls.hpp"

namespace orvane::agent::util {
namespace {

using Clock = std::chrono::steady_clock;
using net::SocketHandle;

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Rounds up and never goes below zero: 0.4 ms left becomes 1 ms, so a wait does not turn into a
// zero wait too early, and a deadline in the past gives 0.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Owns the socket from construction until close(). A null ssl_ means plain traffic; once it is
// set, reads and writes go through it.
class SocketStream final : public Stream {
 public:
  SocketStream(StreamOptions options, SocketHandle socket)
      : options_(std::move(options)), socket_(socket) {}
  ~SocketStream() override { close(); }

  // Implicit TLS: the handshake shares the connect time limit.
  void handshake(Clock::time_point deadline) {
    SslContextPtr ctx;
    try {
      ctx = shared_client_context();
    } catch (const TlsError& e) {
      throw StreamError(e.what(), TransportFailure::insecure);
    }
    ERR_clear_error();
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));  // holds its own reference to ctx
    if (!ssl)
      throw StreamError("cannot start TLS: " + take_openssl_errors(), TransportFailure::insecure);
    try {
      set_expected_host(ssl.get(), options_.host);
    } catch (const TlsError& e) {
      throw StreamError(e.what(), TransportFailure::insecure);
    }
    SSL_set_mode(ssl.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // SSL_set_fd does not hand over the socket: freeing the SSL object leaves it open, and close()
    // closes it.
    SSL_set_fd(ssl.get(), static_cast<int>(socket_));
    net::SigpipeGuard no_sigpipe;  // the server may hang up while we still send the handshake
    for (;;) {
      const int rc = SSL_connect(ssl.get());
      if (rc == 1) break;
      // Must directly follow the call it judges, because it also looks at this thread's error
      // queue.
      const int err = SSL_get_error(ssl.get(), rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!net::wait_socket(socket_, err == SSL_ERROR_WANT_WRITE, left_until(deadline)))
          throw StreamTimeout("TLS handshake with " + where() + " timed out");
        continue;
      }
      // Tells a rejected certificate from other handshake failures, so the message can give the
      // reason for the rejection.
      const long verify = SSL_get_verify_result(ssl.get());
      if (verify != X509_V_OK) {
        ERR_clear_error();
        throw StreamError("the certificate of " + where() +
                              " is not trusted: " + X509_verify_cert_error_string(verify),
                          TransportFailure::insecure);
      }
      throw StreamError("TLS handshake with " + where() +
                            " failed: " + take_openssl_errors("the connection was closed"),
                        TransportFailure::insecure);
    }
    // Set only after success, so close() sends no close_notify on a session that failed its
    // handshake.
    ssl_ = std::move(ssl);
  }

  std::string read_line(std::size_t max_length) override {
    std::size_t searched = 0;
    for (;;) {
      const auto end = buffer_.find('\n', searched);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Checked after the "\r" is removed, and needed even with the check below, since one fill
        // can bring a long line together with its end. The line has already left the buffer by
        // then.
        if (line.size() > max_length) throw StreamError("a line from " + where() + " is too long");
        return line;
      }
      // The extra byte leaves room for a "\r" whose "\n" has not arrived. With max_length 5,
      // "hello\r" may wait for more, but seven bytes without a line feed are refused.
      if (buffer_.size() > max_length + 1)
        throw StreamError("a line from " + where() + " is too long");
      // The next search starts at the new bytes, so a long line is not scanned again from its
      // beginning.
      searched = buffer_.size();
      fill();
    }
  }

  std::string read_exact(std::size_t n) override {
    while (buffer_.size() < n) fill();
    // Bytes beyond n stay buffered for the next read. If fill throws, what had arrived stays there
    // too.
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  void write_all(std::string_view data) override {
    ensure_open();
    net::SigpipeGuard no_sigpipe;
    while (!data.empty()) {
      // The limit starts anew after each successful write, so it bounds a stall and not the whole
      // transfer. The overall deadline is not applied here.
      const auto deadline = Clock::now() + options_.read_timeout;
      std::size_t written = 0;
      for (;;) {
        bool want_write = true;
        if (ssl_) {
          ERR_clear_error();
          // The cap keeps the length within an int: 2.5 MiB goes out as 1048576, 1048576 and
          // 524288 bytes. On a retry data has not moved, so SSL_write gets the same bytes again,
          // as it requires.
          const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
          const int rc = SSL_write(ssl_.get(), data.data(), chunk);
          if (rc > 0) {
            written = static_cast<std::size_t>(rc);
            break;
          }
          const int err = SSL_get_error(ssl_.get(), rc);
          if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
            throw StreamError("writing to " + where() +
                              " failed: " + take_openssl_errors("connection lost"));
          // TLS may have to read before it can write, so the wait follows what the library asked
          // for.
          want_write = err == SSL_ERROR_WANT_WRITE;
        } else {
          const long n = net::send_some(socket_, data.data(), data.size());
          if (n > 0) {
            written = static_cast<std::size_t>(n);
            break;
          }
        }
        if (!net::wait_socket(socket_, want_write, left_until(deadline)))
          throw StreamTimeout("writing to " + where() + " timed out");
      }
      data.remove_prefix(written);
    }
  }

  void start_tls() override {
    ensure_open();
    if (ssl_) throw StreamError("the connection to " + where() + " is already encrypted");
    // Anything already buffered arrived unprotected; accepting it as if it came after the
    // handshake would let a man in the middle inject answers.
    if (!buffer_.empty())
      throw StreamError(where() + " sent data before the TLS handshake",
                        TransportFailure::insecure);
    handshake(Clock::now() + options_.read_timeout);
  }

  bool is_tls() const override { return ssl_ != nullptr; }

  void close() override {
    // Makes a second call harmless, which matters because the destructor calls close() as well.
    // Lines already in buffer_ can still be read afterwards, since only fill checks that the
    // stream is open.
    if (socket_ == net::kNoSocket) return;
    if (ssl_) {
      net::SigpipeGuard no_sigpipe;
      SSL_shutdown(ssl_.get());  // one non-blocking try at close_notify; we are leaving anyway
      ERR_clear_error();
      // The session goes before the socket it uses is closed.
      ssl_.reset();
    }
    net::close_socket(socket_);
    socket_ = net::kNoSocket;
  }

 private:
  std::string where() const { return options_.host + ":" + std::to_string(options_.port); }

  void ensure_open() const {
    if (socket_ == net::kNoSocket) throw StreamError("the connection to " + where() + " is closed");
  }

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    overall_deadline_ = deadline;
  }

  // Appends at least one byte to buffer_, waiting at most read_timeout for it, and never past
  // the overall deadline: a peer that trickles a byte at a time cannot stretch a command.
  void fill() {
    ensure_open();
    // Fixed once before the loop, so TLS records that carry no application data do not extend the
    // wait.
    auto deadline = Clock::now() + options_.read_timeout;
    if (overall_deadline_ && *overall_deadline_ < deadline) deadline = *overall_deadline_;
    char chunk[16384];
    net::SigpipeGuard no_sigpipe;  // TLS reads can write too (alerts, key updates)
    for (;;) {
      bool want_write = false;
      if (ssl_) {
        // A leftover error from earlier work on this thread could make SSL_get_error report a
        // failure that is not this read's.
        ERR_clear_error();
        const int rc = SSL_read(ssl_.get(), chunk, sizeof chunk);
        if (rc > 0) {
          buffer_.append(chunk, static_cast<std::size_t>(rc));
          return;
        }
        const int err = SSL_get_error(ssl_.get(), rc);
        if (err == SSL_ERROR_ZERO_RETURN) throw StreamError(where() + " closed the connection");
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
          throw StreamError("reading from " + where() +
                            " failed: " + take_openssl_errors("connection lost"));
        want_write = err == SSL_ERROR_WANT_WRITE;
      } else {
        const long n = net::receive_some(socket_, chunk, sizeof chunk);
        if (n > 0) {
          buffer_.append(chunk, static_cast<std::size_t>(n));
          return;
        }
        // Zero means the peer has closed; a negative count falls through to the wait and another
        // try.
        if (n == 0) throw StreamError(where() + " closed the connection");
      }
      if (!net::wait_socket(socket_, want_write, left_until(deadline)))
        throw StreamTimeout("no answer from " + where() + " within " +
                            std::to_string(options_.read_timeout.count()) + " ms");
    }
  }

  StreamOptions options_;
  SocketHandle socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string buffer_;  // received, not yet handed out
  std::optional<std::chrono::steady_clock::time_point> overall_deadline_;
};

}  // namespace

std::unique_ptr<Stream> connect_stream(const StreamOptions& options) {
  if (options.host.empty() || options.port == 0)
    throw StreamError("no server address to connect to");
  // Taken before the TCP connect, so the handshake gets only the rest: with a limit of 10 s and 4
  // s spent connecting, 6 s remain.
  const auto deadline = Clock::now() + options.connect_timeout;
  const SocketHandle socket = net::connect_tcp(options.host, options.port, options.connect_timeout);
  auto stream = std::make_unique<SocketStream>(options, socket);
  // If the handshake throws, the stream is destroyed on the way out and closes the socket.
  if (options.security == StreamSecurity::tls) stream->handshake(deadline);
  return stream;
}

StreamFactory real_stream_factory() { return connect_stream; }

}  // namespace orvane::agent::util
