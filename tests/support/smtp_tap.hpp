// A loopback tap in front of an SMTP server: a mail program connects to the tap, which passes
// every byte on both ways unchanged and keeps what the program wrote. So a test learns what a
// real mail program sent (its own Date, Message-ID, line ends) and can compare it with what
// arrived at the far end. Connections are served one after the other.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvane::agent {

class SmtpTap {
 public:
  // Listens on a loopback port of the kernel's pick and passes connections on to
  // 127.0.0.1:`server_port`. Throws std::runtime_error when it cannot listen.
  explicit SmtpTap(int server_port);
  ~SmtpTap();
  SmtpTap(const SmtpTap&) = delete;
  SmtpTap& operator=(const SmtpTap&) = delete;

  int port() const;
  // What the programs wrote on each connection so far, in order. A byte is kept before it is
  // passed on, so everything a program wrote before the server's answer it waited for is here
  // once the program has that answer.
  std::vector<std::string> sessions() const;
  // The letters the programs wrote after DATA, dot-unstuffed (as the server must read them),
  // without the closing line ".", in order; a letter cut off by the end of its connection too.
  std::vector<std::string> letters() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The letters of one client-to-server SMTP stream (see SmtpTap::letters).
std::vector<std::string> letters_of_session(const std::string& written);

}  // namespace orvane::agent
