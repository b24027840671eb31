/*
 * Checks http_request against two servers that live in the test process and listen on loopback.
 * The HttpTest fixture runs an httplib server on its own thread, and its handlers send back parts
 * of what they got, so a test reads in the answer what the client put on the wire. KeepingServer
 * works on bare sockets instead, because the connection test must decide when a connection is
 * dropped and see which one carried an answer. Both learn their port from the kernel before a test
 * builds a URL, and both must wake their blocked threads before joining them.
 */
#include "agent/util/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane::agent::util {
namespace {

using namespace std::chrono_literals;

// A real HTTP server on loopback, on a port the kernel picks.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Agent-Header", req.get_header_value("X-Custom"));
      res.set_content("hi there", "text/plain");
    });
    // Answers 201 rather than the default 200, so the status the test sees can only have come from
    // this handler.
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Method", req.method);
      res.set_content(req.body, req.get_header_value("Content-Type"));
    });
    server_.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    server_.Delete("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method, "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error": "not found"})", "application/json");
    });
    server_.Get("/boom", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("down", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello", 302);
    });
    // Answers only once the test lets it (TearDown at the latest): a request that gets an
    // answer from here did not keep its time limit.
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Holds one of the server's worker threads until slow_let_go_ is set; the predicate also
      // covers a release that came before the wait began.
      std::unique_lock lock(slow_mutex_);
      slow_released_.wait(lock, [this] { return slow_let_go_; });
      res.set_content("late", "text/plain");
    });
    // Binding comes before the thread starts, so port_ is settled by the time url() reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // listen_after_bind() blocks until stop(), hence the thread. The loop after it keeps a test
    // from sending requests, or stopping the server, before it runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The order matters: a /slow handler still waiting would keep the server from winding down, so
  // it is released before stop() and join(). TransportFailuresThrow calls this itself and the
  // framework calls it again afterwards; the joinable() check makes the second run harmless.
  void TearDown() override {
    {
      std::lock_guard lock(slow_mutex_);
      slow_let_go_ = true;
    }
    slow_released_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
  std::mutex slow_mutex_;
  std::condition_variable slow_released_;
  // Guarded by slow_mutex_.
  bool slow_let_go_ = false;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpTest, SendsMethodHeadersAndBody) {
  HttpRequest get;
  get.url = url("/hello");
  get.headers = {{"X-Custom", "value with spaces"}};
  const auto hello = http_request(get);
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hi there");
  // Looked up in a different letter case than the server used: header names match without regard
  // to case.
  EXPECT_EQ(hello.header("x-seen-agent-header"), "value with spaces");
  EXPECT_EQ(hello.header("CONTENT-TYPE"), "text/plain");
  EXPECT_FALSE(hello.header("X-Not-There"));

  // A body past curl's Expect: 100-continue threshold, with bytes that must survive as-is.
  HttpRequest post;
  post.method = "POST";
  post.url = url("/echo");
  post.headers = {{"Content-Type", "application/octet-stream"}};
  // The length 5 is given because the literal starts with a zero byte; taken as a C string it
  // would be empty.
  post.body = std::string("\0\x01\xff{}", 5) + std::string(2 * 1024 * 1024, 'b');
  const auto echoed = http_request(post);
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.header("X-Method"), "POST");
  EXPECT_EQ(echoed.body, post.body);

  for (const std::string method : {"PUT", "DELETE"}) {
    HttpRequest other;
    other.method = method;
    other.url = url("/echo");
    // The handler answers "<method>:<body>" for PUT but the bare method for DELETE, which is sent
    // without a body here.
    other.body = method == "PUT" ? "data" : "";
    EXPECT_EQ(http_request(other).body, method == "PUT" ? "PUT:data" : "DELETE");
  }
}

// No status makes http_request throw, and a redirect is not followed: /moved comes back as 302
// with an empty body, not as the 200 "hi there" of /hello.
TEST_F(HttpTest, ErrorStatusesAndRedirectsAreData) {
  const struct {
    std::string path;
    long status;
    std::string body;
  } cases[] = {
      {"/missing", 404, R"({"error": "not found"})"}, {"/boom", 503, "down"}, {"/moved", 302, ""}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = url(c.path);
    const auto response = http_request(request);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
  HttpRequest moved;
  moved.url = url("/moved");
  EXPECT_EQ(http_request(moved).header("Location"), "/hello");
}

TEST_F(HttpTest, AnAnswerPastTheCapIsRefused) {
  HttpRequest capped;
  capped.url = url("/hello");
  capped.max_response_bytes = 8;  // "hi there" fits exactly
  EXPECT_EQ(http_request(capped).body, "hi there");
  // One byte less than the 8 of "hi there", so the two calls pin the limit as inclusive.
  capped.max_response_bytes = 7;
  try {
    http_request(capped);
    ADD_FAILURE() << "an answer past the cap was taken";
  } catch (const HttpTooLarge& e) {
    EXPECT_NE(std::string(e.what()).find("larger than the limit of 7 bytes"), std::string::npos)
        << e.what();
  }
}

TEST_F(HttpTest, TransportFailuresThrow) {
  HttpRequest slow;
  slow.url = url("/slow");
  // /slow is not let go before TearDown, so only this limit can end the call.
  slow.timeout = 300ms;
  try {
    http_request(slow);
    ADD_FAILURE() << "a request past its time limit returned";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.failure, TransportFailure::timed_out) << e.what();
  }

  // Nothing listens on the port once the server has stopped.
  TearDown();
  HttpRequest refused;
  refused.url = url("/hello");
  EXPECT_THROW(http_request(refused), HttpError);

  HttpRequest bad_header;
  bad_header.url = url("/hello");
  bad_header.headers = {{"X-Injected", "a\r\nEvil: yes"}};
  EXPECT_THROW(http_request(bad_header), HttpError);

  HttpRequest other_scheme;
  other_scheme.url = "file:///etc/passwd";
  EXPECT_THROW(http_request(other_scheme), HttpError);
}

// A bare HTTP/1.1 server that keeps each connection open after answering, and answers at most
// `answers` requests on one connection: at the next it closes without a word, as a server does
// that timed a kept connection out just as the client reused it. Each answer is "<connection
// number>:<request body>".
class KeepingServer {
 public:
  explicit KeepingServer(int answers) : answers_(answers) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero, which asks the kernel for a free one; getsockname then
    // overwrites address with the port really bound.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, once listener_ is listening and port_ is known.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the sockets down wakes serve() from a blocked recv or accept, so that join() can
  // return. With no connection open current_ is -1, and that shutdown merely fails.
  ~KeepingServer() {
    // The client keeps its connection open: end it too, or the server would wait on it.
    ::shutdown(current_.load(), SHUT_RDWR);
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/echo"; }

 private:
  void serve() {
    // Connections are served one at a time and numbered from 1; the number goes into the answers.
    for (int number = 1;; ++number) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      current_ = connection;
      std::string buffer;
      for (int answered = 0;; ++answered) {
        const auto end = read_until(connection, buffer, "\r\n\r\n");
        if (end == std::string::npos) break;
        // A length counts only if it stands before the blank line, so body text cannot pass for
        // one. Without the header, find gives npos, which is past end, and the size is 0. The 16
        // skips "Content-Length: ".
        const auto at = buffer.find("Content-Length: ");
        const std::size_t size = at < end ? std::stoul(buffer.substr(at + 16)) : 0;
        while (buffer.size() < end + 4 + size && read_more(connection, buffer)) {
        }
        // Checked only after the body has been read, so the client's body source is used up when
        // the connection drops. With answers_ at 1, the first request is answered and the second
        // ends here.
        if (answered == answers_) break;  // closed without an answer
        const std::string body = std::to_string(number) + ":" + buffer.substr(end + 4, size);
        // Bytes past this request stay in buffer as the start of the next one.
        buffer.erase(0, end + 4 + size);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a send to a client that has gone into an error instead of a SIGPIPE
        // that would end the test process.
        if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      }
      // Cleared before the close, so the destructor does not shut down a descriptor number that
      // has since been given to something else.
      current_ = -1;
      ::close(connection);
    }
  }
  static bool read_more(int connection, std::string& buffer) {
    char chunk[4096];
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Returns where the mark starts, so callers add its 4 bytes. The buffer is searched before
  // receiving, since a recv could block although the mark is already there.
  static std::size_t read_until(int connection, std::string& buffer, const std::string& mark) {
    for (;;) {
      if (const auto at = buffer.find(mark); at != std::string::npos) return at;
      if (!read_more(connection, buffer)) return std::string::npos;
    }
  }

  int answers_;
  int listener_ = -1;
  // Written by the server thread and read by the destructor, hence atomic; -1 between connections.
  std::atomic<int> current_{-1};
  int port_ = 0;
  std::thread thread_;
};

// Calls to one server reuse the connection; when the server has closed it meanwhile, the call
// goes again on a new connection with its whole body, streamed bodies included.
TEST(HttpConnections, AreKeptAndAClosedOneIsReplacedWithTheWholeBody) {
  struct Case {
    int answers_per_connection;
    std::vector<std::string> expected;
  };
  const std::string body(100000, 'x');
  // With 100 answers allowed, three calls stay on connection 1. With 1 allowed, the second call
  // reuses connection 1, is dropped and goes again on 2; the third is dropped on 2 and ends on 3.
  for (const Case& c : {Case{100, {"1:", "1:", "1:"}}, Case{1, {"1:", "2:", "3:"}}}) {
    SCOPED_TRACE(std::to_string(c.answers_per_connection) + " answer(s) per connection");
    KeepingServer server(c.answers_per_connection);
    for (const std::string& expected : c.expected) {
      std::size_t sent = 0;
      HttpRequest request;
      request.method = "POST";
      request.url = server.url();
      request.body_size = body.size();
      // Hands out at most n bytes from where the last call stopped, and 0 once the body is used
      // up.
      request.body_source = [&](char* out, std::size_t n) {
        const std::size_t k = std::min(n, body.size() - sent);
        std::copy_n(body.data() + sent, k, out);
        sent += k;
        return k;
      };
      // Without this rewind the second attempt would find sent at 100000 and have nothing left to
      // send.
      request.body_restart = [&] { sent = 0; };
      const HttpResponse response = http_request(request);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, expected + body);
    }
  }
}

}  // namespace
}  // namespace orvane::agent::util
