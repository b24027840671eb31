// A hostile or careless SMTP client for tests: a plain loopback socket that sends exactly the
// bytes it is given (bare LF, bare CR, NUL, pipelined commands, half a line) and reads whole
// replies, so a server's answer to what no real mail program sends can be checked.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "agent/util/socket.hpp"

namespace orvane::agent {

class RawSmtpClient {
 public:
  // Throws when nobody listens.
  explicit RawSmtpClient(int port, const std::string& host = "127.0.0.1");
  ~RawSmtpClient();
  RawSmtpClient(const RawSmtpClient&) = delete;
  RawSmtpClient& operator=(const RawSmtpClient&) = delete;

  void close();
  // Sends every byte; throws when the server stops reading for 30 s.
  void send(std::string_view data);
  // One whole reply (all its lines, CR LF kept); "" when the server closed or said nothing
  // within `timeout`.
  std::string reply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads the greeting and logs in with AUTH PLAIN; throws unless the answer is 235.
  void greet_and_login(std::string_view user, std::string_view password);
  // True when the server closed the connection (after any replies still buffered).
  bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  bool read_more(std::chrono::milliseconds timeout);

  agent::util::net::SocketHandle socket_;
  std::string buffer_;
  bool eof_ = false;
};

// "AUTH PLAIN <base64 of NUL user NUL password>" and CR LF.
std::string plain_login(std::string_view user, std::string_view password);

}  // namespace orvane::agent
