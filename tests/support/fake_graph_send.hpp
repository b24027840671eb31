// Microsoft Graph's send-mail over HTTPS on loopback (a certificate of the test's private CA),
// answering what the test tells it and recording each request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_serve.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {

class FakeGraphSend {
 public:
  struct Seen {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string content_length;
    std::string body;
  };

  explicit FakeGraphSend(const CertFiles& cert)
      : server_(cert.cert_file.c_str(), cert.key_file.c_str()) {
    // The pattern takes a POST to any path, so a request to a wrong address is recorded too.
    // httplib runs the handler on threads of its own, hence the lock.
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.path, req.get_header_value("Authorization"),
                       req.get_header_value("Content-Type"), req.get_header_value("Content-Length"),
                       req.body});
      res.status = status_;
      if (!body_.empty()) res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serve_on_loopback(server_, port_, thread_);
  }
  ~FakeGraphSend() {
    // stop() ends the loop in listen_after_bind(), which lets join() return. The thread holds
    // server_ by reference, so it must be over before the members are destroyed.
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/v1.0"; }
  void answer(int status, std::string body) {
    // Status and body change under one lock, so no request gets the new status with the old body.
    // They hold until the next call.
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  // What Graph answers to an accepted send; it goes out without a body until answer() is called.
  int status_ = 202;
  std::string body_;
  std::vector<Seen> seen_;
};

}  // namespace orvane::agent
