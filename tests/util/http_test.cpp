#include "agent/util/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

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
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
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
  EXPECT_EQ(hello.header("x-seen-agent-header"), "value with spaces");
  EXPECT_EQ(hello.header("CONTENT-TYPE"), "text/plain");
  EXPECT_FALSE(hello.header("X-Not-There"));

  // A body past curl's Expect: 100-continue threshold, with bytes that must survive as-is.
  HttpRequest post;
  post.method = "POST";
  post.url = url("/echo");
  post.headers = {{"Content-Type", "application/octet-stream"}};
  post.body = std::string("\0\x01\xff{}", 5) + std::string(2 * 1024 * 1024, 'b');
  const auto echoed = http_request(post);
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.header("X-Method"), "POST");
  EXPECT_EQ(echoed.body, post.body);

  for (const std::string method : {"PUT", "DELETE"}) {
    HttpRequest other;
    other.method = method;
    other.url = url("/echo");
    other.body = method == "PUT" ? "data" : "";
    EXPECT_EQ(http_request(other).body, method == "PUT" ? "PUT:data" : "DELETE");
  }
}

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
  capped.max_response_bytes = 7;
  try {
    http_request(capped);
    ADD_FAILURE() << "an answer past the cap was taken";
  } catch (const HttpTooLarge& e) {
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
  }
}

TEST_F(HttpTest, TransportFailuresThrow) {
  HttpRequest slow;
  slow.url = url("/slow");
  slow.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  try {
    http_request(slow);
    ADD_FAILURE() << "a request past its time limit returned";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);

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

}  // namespace
}  // namespace orvane::agent::util
