// A scripted IMAP server for tests: a conversation written out byte for byte, played over a
// util::Stream in memory, so a test can give the client answers no real server gives (out of
// order, oversized, cut off) and see exactly what the client sent. The hostile conversations
// both the client's and the mail source's tests play are here too.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/util/tls_stream.hpp"

namespace orvane::agent {

// A conversation written out byte for byte: the client's commands are recorded (tags removed)
// and each is answered with the next scripted reply, "TAG" standing for the client's tag.
// Literals are answered with "+ go ahead" before their bytes are taken.
struct Script {
  std::string greeting = "* OK [CAPABILITY IMAP4rev1] scripted server ready\r\n";
  std::vector<std::string> replies;
  std::vector<std::string> commands;
  std::string sent;
  bool closed = false;
  bool wrote_before_go_ahead = false;  // literal bytes sent before the "+" was read
};

class ScriptedStream final : public util::Stream {
 public:
  explicit ScriptedStream(std::shared_ptr<Script> script);
  std::string read_line(std::size_t max_length) override;
  std::string read_exact(std::size_t n) override;
  void write_all(std::string_view data) override;
  void start_tls() override;
  bool is_tls() const override { return false; }
  void close() override;

 private:
  void answer(const std::string& command);

  std::shared_ptr<Script> script_;
  std::string out_;
  std::string pending_;
  std::size_t go_aheads_ = 0;
};

// Every stream the factory opens plays the same script.
util::StreamFactory scripted(std::shared_ptr<Script> script);

inline const char* const LOGIN_OK = "TAG OK Logged in\r\n";
inline const char* const EXAMINE_OK = "* 3 EXISTS\r\nTAG OK [READ-ONLY] Examine completed\r\n";
inline const char* const LOGOUT_OK = "* BYE Logging out\r\nTAG OK Logout completed\r\n";

// The answer to the one command asking for every new message's size, refused: the conversation
// then takes the path of asking about each message alone.
inline const std::string SIZES_REFUSED = "TAG NO Fetch refused\r\n";

// The sizes answered for that command, one FETCH line per UID.
std::string sizes_reply(const std::vector<std::pair<int, std::size_t>>& sizes);
// The answer to a look at one message's size and header (UID FETCH n (RFC822.SIZE
// BODY.PEEK[HEADER])); `size` 0 stands for the size of `raw`.
std::string peek_reply(int uid, const std::string& raw, std::size_t size = 0);
// The answer to a fetch of one whole message.
std::string fetch_reply(int uid, const std::string& raw);

// Conversations no real server holds, each answering LOGIN, EXAMINE, UID SEARCH 11:* and then,
// with the sizes refused, the look at each message found: every one must end the session at
// the command it breaks, with `error` in the message. Played with lines capped at 1024 bytes.
struct HostileConversation {
  const char* what;
  std::vector<std::string> replies;
  const char* error;
  const char* broken_at;  // the last command the client sends
};
std::vector<HostileConversation> hostile_conversations();

}  // namespace orvane::agent
