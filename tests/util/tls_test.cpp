// The trust store end to end: real HTTPS and TLS line servers on loopback whose certificates
// come from a private CA made for the test, so only an explicit choice of CA file can make
// the agent accept them.
#include "agent/util/tls.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/tls_stream.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using util::StreamError;
using util::StreamOptions;
using util::StreamSecurity;
using util::StreamTimeout;

// Sets (or unsets) a variable for one test and puts the old value back.
class HttpsServer {
 public:
  // The port is bound before the thread starts, so port() and url() are valid once the constructor
  // returns. The wait at the end holds the caller back until the accept loop is running.
  explicit HttpsServer(const CertFiles& cert)
      : server_(cert.cert_file.string().c_str(), cert.key_file.string().c_str()) {
    server_.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind return, which lets the join finish. The thread uses server_
  // through this, so it must end before the members are destroyed.
  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/ping"; }
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// A one-connection-at-a-time TCP server speaking TLS from the first byte or after a STARTTLS
// exchange, then echoing whatever it receives; or staying silent to test the read limit.
class LineServer {
 public:
  // starttls_injecting behaves like starttls but sends an extra plaintext line along with its
  // go-ahead. silent reads and drops everything, so a client waits in vain for either a line or a
  // handshake.
  enum class Mode { tls, starttls, starttls_injecting, silent };

  // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
  // reports which. Clients may connect as soon as listen has succeeded, even before the thread
  // reaches accept, because the kernel queues them.
  LineServer(const CertFiles& cert, Mode mode) : mode_(mode) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx_, cert.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, cert.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test server cannot load its certificate");
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 8) != 0)
      throw std::runtime_error("test server cannot listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stopping_ is set first so that the loop in serve() does not go round again once the current
  // client is done. The listener and the context are released only after the join, because the
  // server thread uses both.
  ~LineServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Ends a recv or SSL_read in which the server thread may be blocked; otherwise the join would
    // wait until the client hung up.
    if (const int c = client_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

 private:
  // Reads one byte at a time so that nothing after the newline is consumed. The bytes that follow
  // STARTTLS belong to the TLS handshake and must still be in the socket when OpenSSL takes over.
  // If the peer closes early, the partial line is returned.
  static std::string read_plain_line(int fd) {
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }
  static void send_text(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

  // Thread body: serves clients strictly one after another, so a second connection waits in the
  // listen queue until the first one ends. A failed accept ends the thread.
  void serve() {
    // Clients hang up mid-conversation on purpose; the server's writes must not kill the test.
    sigset_t pipe_signal;
    // OpenSSL writes to the socket without MSG_NOSIGNAL, so SIGPIPE is blocked as well. The mask
    // applies to this thread only; the code under test gets no such protection and has to cope by
    // itself.
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // Publishes the descriptor so the destructor can interrupt this client. It goes back to -1
      // before the close, so that a number the system may reuse is not left behind.
      client_ = fd;
      handle(fd);
      client_ = -1;
      ::close(fd);
    }
  }

  // Holds one conversation and returns when it is over; serve() owns the descriptor and closes it.
  void handle(int fd) {
    char buffer[4096];
    // Loops until the peer closes or the destructor shuts the socket down, without ever answering.
    if (mode_ == Mode::silent) {
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return;
    }
    if (mode_ != Mode::tls) {
      send_text(fd, "220 ready\r\n");
      // The comparison includes the line ending. Anything else drops the client, which the test
      // for closed connections uses to get a hang-up on demand.
      if (read_plain_line(fd) != "STARTTLS\r\n") return;
      // Both lines go out in a single send, so the injected one will usually reach the client
      // together with the answer, before the handshake.
      send_text(fd, mode_ == Mode::starttls_injecting ? "220 go ahead\r\n250 injected\r\n"
                                                      : "220 go ahead\r\n");
    }
    // SSL_set_fd does not hand over ownership of the descriptor, so SSL_free leaves it open for
    // serve() to close.
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // Handshakes fail here by design when a client refuses the certificate or never speaks TLS;
    // the server then simply moves on to the next client.
    if (SSL_accept(ssl) == 1) {
      int n;
      while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) SSL_write(ssl, buffer, n);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // OpenSSL keeps its error queue per thread. Entries left from this client could make a later
    // call for the next one look failed.
    ERR_clear_error();
  }

  Mode mode_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  // Written by the server thread and read by the destructor, hence atomic; -1 means no client is
  // connected.
  std::atomic<int> client_{-1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Gives each test its own private CA and a server certificate valid for both the name and the
// address of loopback. Member order matters, since server_cert_ is issued by ca_. Both trust
// variables are unset for the test's duration, so the settings of the machine running it cannot
// change the outcome.
class TrustTest : public ::testing::Test {
 protected:
  TestCertificateAuthority ca_;
  CertFiles server_cert_ = ca_.issue_server({"localhost", "127.0.0.1"});
  ScopedEnv no_bundle_override_{"ORVANE_CA_BUNDLE", std::nullopt};
  ScopedEnv no_cert_file_{"SSL_CERT_FILE", std::nullopt};
};

// Five seconds is ample on loopback; the limits only keep a fault from hanging the run. Tests
// about timeouts lower them.
StreamOptions options_for(std::uint16_t port, const std::string& host = "127.0.0.1",
                          StreamSecurity security = StreamSecurity::tls) {
  StreamOptions options;
  options.host = host;
  options.port = port;
  options.security = security;
  options.connect_timeout = 5s;
  options.read_timeout = 5s;
  return options;
}

TEST_F(TrustTest, BundlePathIsBesideTheProgramUnlessOverridden) {
  const auto shipped = std::filesystem::path(ORVANE_BIN_DIR) / "cacert.pem";
  // Both sides are made canonical because the same file can be reached through links or different
  // spellings.
  EXPECT_EQ(std::filesystem::canonical(ca_bundle_path()), std::filesystem::canonical(shipped));
  {
    // An empty value counts as not set, rather than as an empty path.
    ScopedEnv empty("ORVANE_CA_BUNDLE", "");
    EXPECT_EQ(std::filesystem::canonical(ca_bundle_path()), std::filesystem::canonical(shipped));
  }
  ScopedEnv over("ORVANE_CA_BUNDLE", ca_.ca_file().string());
  EXPECT_EQ(ca_bundle_path(), ca_.ca_file());
}

TEST_F(TrustTest, HttpsTrustsOnlyTheChosenCaFile) {
  HttpsServer server(server_cert_);
  util::HttpRequest request;
  request.url = server.url();
  request.timeout = 10s;

  // The shipped public bundle does not know the private CA.
  EXPECT_THROW(util::http_request(request), util::HttpError);
  {
    // Even when the library-wide default names the private CA, our requests ignore it.
    ScopedEnv cert_file("SSL_CERT_FILE", ca_.ca_file().string());
    EXPECT_THROW(util::http_request(request), util::HttpError);
  }
  {
    ScopedEnv bundle("ORVANE_CA_BUNDLE", ca_.ca_file().string());
    const auto response = util::http_request(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "pong");
  }
  // The override has gone out of scope by now, so the request's own ca_file must be enough by
  // itself.
  auto explicit_ca = request;
  explicit_ca.ca_file = ca_.ca_file();
  EXPECT_EQ(util::http_request(explicit_ca).body, "pong");

  // A certificate from the trusted CA, but for another host.
  HttpsServer other(ca_.issue_server({"mail.other.test"}, "other"));
  // This certificate chains to the CA that explicit_ca trusts, so only the host name check can
  // turn it down.
  explicit_ca.url = other.url();
  try {
    util::http_request(explicit_ca);
    ADD_FAILURE() << "a certificate for another host was accepted";
  } catch (const util::HttpError& e) {
    // Makes sure the failure is about the certificate and not, say, a refused connection.
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
}

TEST_F(TrustTest, ContextTrustsExactlyTheFileAndFailsWithoutIt) {
  auto first = ssl_context();
  auto second = ssl_context();
  ASSERT_TRUE(first && second);
  // Each call must build a new context, so that a change to one cannot reach another user.
  EXPECT_NE(first.get(), second.get());
  // The verify mode is a set of bits, so only the one of interest is compared.
  EXPECT_EQ(SSL_CTX_get_verify_mode(first.get()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);

  // The private CA's file holds exactly one certificate; the context's store must hold just it.
  ScopedEnv bundle("ORVANE_CA_BUNDLE", ca_.ca_file().string());
  auto private_only = ssl_context();
  // Counting the store's objects shows that no system or shipped certificates were loaded besides
  // the chosen file.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(private_only.get()))),
            1);

  // A missing or unusable file: contexts fail with OpenSSL's error, and so does every
  // connection that needs one; nothing falls back to another store.
  HttpsServer https(server_cert_);
  LineServer line(server_cert_, LineServer::Mode::tls);
  TempDir dir;
  // Despite its name this file has content, just no PEM block. missing.pem is never created, so
  // the loop covers both an unreadable and an unparsable file.
  util::write_file_atomic(dir.path() / "empty.pem", "not a certificate\n");
  for (const auto& bad : {dir.path() / "missing.pem", dir.path() / "empty.pem"}) {
    ScopedEnv broken("ORVANE_CA_BUNDLE", bad.string());
    try {
      ssl_context();
      ADD_FAILURE() << "a context was made from " << bad;
    } catch (const TlsError& e) {
      // OpenSSL's formatted errors begin with "error:", so finding it shows that the library's
      // reason was passed on.
      EXPECT_NE(std::string(e.what()).find("error:"), std::string::npos)
          << e.what();  // OpenSSL's text
    }
    util::HttpRequest request;
    request.url = https.url();
    EXPECT_THROW(util::http_request(request), util::HttpError) << bad;
    try {
      util::connect_stream(options_for(line.port()));
      ADD_FAILURE() << "a TLS stream was opened with " << bad;
    } catch (const StreamError& e) {
      EXPECT_NE(std::string(e.what()).find("error:"), std::string::npos) << e.what();
    }
  }
}

// The fixture starts with SSL_CERT_FILE unset, and its guard also removes what
// install_default_trust puts into the process environment.
TEST_F(TrustTest, InstallDefaultTrustSetsCertFileOnlyWhenUnset) {
  const auto installed = install_default_trust();
  EXPECT_EQ(installed, ca_bundle_path());
  EXPECT_EQ(util::get_env("SSL_CERT_FILE"), installed.string());
  EXPECT_EQ(install_default_trust(), installed);  // repeating changes nothing
  EXPECT_EQ(util::get_env("SSL_CERT_FILE"), installed.string());

  ScopedEnv chosen("SSL_CERT_FILE", "/somewhere/else.pem");
  // The result is still the bundle's path, although the variable keeps the user's choice.
  EXPECT_EQ(install_default_trust(), installed);
  EXPECT_EQ(util::get_env("SSL_CERT_FILE"), "/somewhere/else.pem");
}

TEST_F(TrustTest, LibraryDefaultContextsTrustTheInstalledFile) {
  // Code that builds its own context from OpenSSL's defaults finds the file via SSL_CERT_FILE.
  LineServer server(server_cert_, LineServer::Mode::tls);
  // Returns whether a client with only OpenSSL's default paths accepts the server. It builds a new
  // context each time because the defaults, SSL_CERT_FILE included, are looked up when
  // set_default_verify_paths runs. Only the chain is verified here, not the host name.
  auto handshake_with_defaults = [&] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    BIO* bio = BIO_new_ssl_connect(ctx);
    BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(server.port())).c_str());
    const bool ok = BIO_do_handshake(bio) == 1;
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return ok;
  };
  ScopedEnv bundle("ORVANE_CA_BUNDLE", ca_.ca_file().string());
  EXPECT_FALSE(handshake_with_defaults());
  // Copies the bundle path, which currently points at the private CA, into SSL_CERT_FILE. That is
  // the only change between the refused and the accepted handshake.
  install_default_trust();
  EXPECT_TRUE(handshake_with_defaults());
}

// Connections share one context per CA file instead of reading the file for each; a file
// changed on disk is read again, so a CA taken out of it is no longer trusted.
TEST_F(TrustTest, OneContextServesEveryConnectionUntilTheCaFileChanges) {
  LineServer server(server_cert_, LineServer::Mode::tls);
  TempDir dir;
  const auto bundle_file = dir.path() / "bundle.pem";
  const std::string ours = util::read_file(ca_.ca_file());
  util::write_file_atomic(bundle_file, ours);
  ScopedEnv bundle("ORVANE_CA_BUNDLE", bundle_file.string());
  const auto connects = [&] {
    try {
      auto stream = util::connect_stream(options_for(server.port()));
      stream->write_all("ping\r\n");
      return stream->read_line() == "ping";
    } catch (const StreamError&) {
      return false;
    }
  };

  const std::size_t before = client_contexts_made();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(connects()) << i;
  EXPECT_EQ(client_contexts_made() - before, 1u);
  auto held = shared_client_context();
  EXPECT_EQ(client_contexts_made() - before, 1u);

  TestCertificateAuthority other;
  const std::string theirs = util::read_file(other.ca_file());
  struct Change {
    const char* what;
    std::string content;
    bool trusted;
  };
  const Change changes[] = {
      {"another CA added", ours + theirs, true},
      {"ours taken out", theirs, false},
      {"ours back", ours, true},
  };
  std::size_t made = client_contexts_made();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    util::write_file_atomic(bundle_file, change.content);
    EXPECT_EQ(connects(), change.trusted);
    EXPECT_EQ(client_contexts_made(), made + 1);
    made = client_contexts_made();
  }
  // A context handed out before the change is still whole: its holder keeps its own reference.
  EXPECT_EQ(SSL_CTX_get_verify_mode(held.get()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

TEST_F(TrustTest, StreamVerifiesCertificateAndHostName) {
  LineServer server(server_cert_, LineServer::Mode::tls);
  EXPECT_THROW(util::connect_stream(options_for(server.port())), StreamError);  // shipped bundle
  {
    ScopedEnv cert_file("SSL_CERT_FILE", ca_.ca_file().string());
    EXPECT_THROW(util::connect_stream(options_for(server.port())), StreamError);
  }

  ScopedEnv bundle("ORVANE_CA_BUNDLE", ca_.ca_file().string());
  // The certificate names both, so this covers matching by IP address as well as by DNS name.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto stream = util::connect_stream(options_for(server.port(), host));
    EXPECT_TRUE(stream->is_tls());
    // The server echoes this back. read_line must accept CRLF and a bare LF and strip either,
    // while read_exact must return its five bytes untouched, including the CRLF in the middle: a,
    // b, CR, LF, c.
    stream->write_all("a1 LOGIN\r\nbare lf\n{5}\r\nab\r\nc");
    EXPECT_EQ(stream->read_line(), "a1 LOGIN");
    EXPECT_EQ(stream->read_line(), "bare lf");
    EXPECT_EQ(stream->read_line(), "{5}");
    EXPECT_EQ(stream->read_exact(5), "ab\r\nc");
    // Larger than a TLS record, which carries at most 16 KiB, so the line has to be assembled from
    // many reads.
    const std::string big(200000, 'z');
    stream->write_all(big + "\r\n");
    EXPECT_EQ(stream->read_line(), big);
    stream->close();
    EXPECT_THROW(stream->write_all("x"), StreamError);
  }

  LineServer other(ca_.issue_server({"mail.other.test"}, "other"), LineServer::Mode::tls);
  try {
    util::connect_stream(options_for(other.port()));
    ADD_FAILURE() << "a certificate for another host was accepted";
  } catch (const StreamError& e) {
    // OpenSSL words a wrong name or address as a "mismatch", which sets this apart from an
    // untrusted chain.
    EXPECT_NE(std::string(e.what()).find("mismatch"), std::string::npos) << e.what();
  }
}

TEST_F(TrustTest, StartTlsUpgradesInPlaceAndRefusesInjectedData) {
  ScopedEnv bundle("ORVANE_CA_BUNDLE", ca_.ca_file().string());
  {
    LineServer server(server_cert_, LineServer::Mode::starttls);
    auto stream =
        util::connect_stream(options_for(server.port(), "localhost", StreamSecurity::plain));
    EXPECT_FALSE(stream->is_tls());
    EXPECT_EQ(stream->read_line(), "220 ready");
    stream->write_all("STARTTLS\r\n");
    EXPECT_EQ(stream->read_line(), "220 go ahead");
    // The same stream object and connection carry on; only what follows is encrypted. The echo of
    // EHLO proves that the handshake completed on both sides.
    stream->start_tls();
    EXPECT_TRUE(stream->is_tls());
    stream->write_all("EHLO me\r\n");
    EXPECT_EQ(stream->read_line(), "EHLO me");
  }
  {
    LineServer server(server_cert_, LineServer::Mode::starttls_injecting);
    auto stream =
        util::connect_stream(options_for(server.port(), "localhost", StreamSecurity::plain));
    EXPECT_EQ(stream->read_line(), "220 ready");
    stream->write_all("STARTTLS\r\n");
    // Returns just the first line. An injected line that arrived with it is then left unread in
    // front of the handshake.
    EXPECT_EQ(stream->read_line(), "220 go ahead");
    // The injected line normally arrived with the answer; if it were still in flight it would
    // break the handshake instead. Either way it must never pass as protected.
    try {
      stream->start_tls();
      ADD_FAILURE() << "STARTTLS went ahead over unprotected bytes";
    } catch (const StreamError&) {
    }
  }
}

TEST_F(TrustTest, TimeLimitsAndClosedConnections) {
  std::optional<LineServer> silent;
  silent.emplace(server_cert_, LineServer::Mode::silent);
  const std::uint16_t port = silent->port();
  auto options = options_for(port, "127.0.0.1", StreamSecurity::plain);
  options.read_timeout = 300ms;
  auto stream = util::connect_stream(options);
  const auto start = std::chrono::steady_clock::now();
  // The server never says a word: only the limit can end the read, and never before its time.
  EXPECT_THROW(stream->read_line(), StreamTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  stream.reset();

  // Implicit TLS against a server that never answers the handshake: the connect limit applies.
  auto tls_options = options_for(port);
  tls_options.connect_timeout = 300ms;
  EXPECT_THROW(util::connect_stream(tls_options), StreamTimeout);

  // The peer hangs up mid-line.
  {
    LineServer echo(server_cert_, LineServer::Mode::starttls);
    auto plain = util::connect_stream(options_for(echo.port(), "127.0.0.1", StreamSecurity::plain));
    EXPECT_EQ(plain->read_line(), "220 ready");
    plain->write_all("NOT STARTTLS\r\n");  // the server gives up and closes
    EXPECT_THROW(plain->read_line(), StreamError);
  }

  // Nothing listening any more: refused at once.
  silent.reset();
  EXPECT_THROW(util::connect_stream(options_for(port, "127.0.0.1", StreamSecurity::plain)),
               StreamError);
}

}  // namespace
}  // namespace orvane::agent
