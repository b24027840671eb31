/*
 * Plays the server's half of an IMAP conversation in memory, without threads or sockets. What the
 * client writes gathers until a command is complete, literals included; the command is then
 * recorded and the next scripted reply is queued for the read methods. Since only the constructor
 * and writes queue output, a read that finds too little can never be satisfied later and throws
 * instead of waiting. The builders below produce replies with a "TAG" placeholder, which is
 * replaced when the reply is queued.
 */
#include "support/scripted_imap.hpp"

namespace orvane::agent {

// The greeting is read through script_, not the moved-from parameter; this works because script_
// is declared before out_ and so is initialised first.
ScriptedStream::ScriptedStream(std::shared_ptr<Script> script)
    : script_(std::move(script)), out_(script_->greeting) {}

std::string ScriptedStream::read_line(std::size_t max_length) {
  auto eol = out_.find('\n');
  if (eol == std::string::npos) {
    // Without a line end the cause depends on what is queued: more than max_length bytes is an
    // endless line, anything less is a connection cut off.
    if (out_.size() > max_length)
      throw util::StreamError("a line from the scripted server is too long");
    throw util::StreamError("the scripted server closed the connection");
  }
  std::string line = out_.substr(0, eol);
  out_.erase(0, eol + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The limit applies to the line without its CR LF.
  if (line.size() > max_length)
    throw util::StreamError("a line from the scripted server is too long");
  return line;
}

std::string ScriptedStream::read_exact(std::size_t n) {
  if (out_.size() < n) throw util::StreamError("the scripted server closed the connection");
  std::string bytes = out_.substr(0, n);
  out_.erase(0, n);
  return bytes;
}

void ScriptedStream::write_all(std::string_view data) {
  // A go-ahead still at the front of the queue means the client is writing again without having
  // read it.
  if (out_.rfind("+ ", 0) == 0) script_->wrote_before_go_ahead = true;
  script_->sent += data;
  pending_ += data;
  // The outer loop takes one command per round, the inner one walks its lines and literals. Each
  // write scans the pending command from its start, so go_aheads_ remembers how many literals were
  // already answered. After "A1 LOGIN {3}" one go-ahead is queued and the scan returns; when "bob
  // {2}" follows, the first literal is passed over in silence and the second gets its own
  // go-ahead.
  for (;;) {
    std::size_t pos = 0;
    std::size_t literals = 0;
    for (;;) {
      auto eol = pending_.find("\r\n", pos);
      if (eol == std::string::npos) return;
      std::string_view line(pending_.data() + pos, eol - pos);
      auto open = line.rfind('{');
      if (line.empty() || line.back() != '}' || open == std::string_view::npos) {
        answer(pending_.substr(0, eol));
        pending_.erase(0, eol + 2);
        go_aheads_ = 0;
        break;
      }
      const std::size_t n = std::stoul(std::string(line.substr(open + 1)));
      if (++literals > go_aheads_) {
        out_ += "+ go ahead\r\n";
        ++go_aheads_;
      }
      // The literal's bytes are skipped by count, never searched, so a CR LF inside them does not
      // end the command.
      if (pending_.size() < eol + 2 + n) return;
      pos = eol + 2 + n;
    }
  }
}

void ScriptedStream::start_tls() { throw util::StreamError("not scripted"); }

void ScriptedStream::close() { script_->closed = true; }

void ScriptedStream::answer(const std::string& command) {
  auto space = command.find(' ');
  const std::string tag = command.substr(0, space);
  // A command without a space is recorded whole, because npos + 1 wraps to 0.
  script_->commands.push_back(command.substr(space + 1));
  if (script_->commands.size() > script_->replies.size()) return;  // then the server hangs up
  std::string reply = script_->replies[script_->commands.size() - 1];
  // The search resumes behind the inserted tag, so a tag that itself contains "TAG" cannot loop.
  // The placeholder is replaced everywhere in the reply, message text included, and a tag of
  // another length than three would then upset a literal's byte count.
  for (auto at = reply.find("TAG"); at != std::string::npos;
       at = reply.find("TAG", at + tag.size())) {
    reply.replace(at, 3, tag);
  }
  out_ += reply;
}

// Streams share the script's progress as well: a second connection gets the greeting again, but
// its first command is answered with the first reply not yet used.
util::StreamFactory scripted(std::shared_ptr<Script> script) {
  return [script](const util::StreamOptions&) { return std::make_unique<ScriptedStream>(script); };
}

// The sizes answered for that command, one FETCH line per UID.
std::string sizes_reply(const std::vector<std::pair<int, std::size_t>>& sizes) {
  std::string text;
  for (const auto& [uid, size] : sizes)
    text += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
            std::to_string(size) + ")\r\n";
  return text + "TAG OK Fetch completed\r\n";
}

std::string peek_reply(int uid, const std::string& raw, std::size_t size) {
  // The 4 keeps the blank line in the header. `raw` must contain one: otherwise npos + 4 wraps to
  // 3 and only three bytes are taken.
  const std::string header = raw.substr(0, raw.find("\r\n\r\n") + 4);
  return "* 1 FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
         std::to_string(size ? size : raw.size()) + " BODY[HEADER] {" +
         std::to_string(header.size()) + "}\r\n" + header + ")\r\nTAG OK Fetch completed\r\n";
}

std::string fetch_reply(int uid, const std::string& raw) {
  return "* 1 FETCH (UID " + std::to_string(uid) + " RFC822 {" + std::to_string(raw.size()) +
         "}\r\n" + raw + ")\r\nTAG OK Fetch completed\r\n";
}

std::vector<HostileConversation> hostile_conversations() {
  const std::string eleven =
      "From: Vendor <billing@vendor.example>\r\nMessage-ID: <m11@vendor.example>\r\n"
      "Subject: eleven\r\n\r\nPlease see the attached invoice.\r\n";
  const std::string twelve =
      "From: Vendor <billing@vendor.example>\r\nMessage-ID: <m12@vendor.example>\r\n"
      "Subject: twelve\r\n\r\nPlease see the attached invoice.\r\n";
  const std::string search = "* SEARCH 11\r\nTAG OK Search completed\r\n";
  // Builds the five replies up to the first look at a message; `answer` is the fifth, and `found`
  // replaces the search result when another UID is wanted.
  const auto fetching = [&](std::string answer, std::string found = "") {
    return std::vector<std::string>{LOGIN_OK, EXAMINE_OK, found.empty() ? search : found,
                                    SIZES_REFUSED, std::move(answer)};
  };
  const char* peek = "UID FETCH 11 (RFC822.SIZE BODY.PEEK[HEADER])";
  // 52428801 is 50 * 1024 * 1024 + 1, one byte over the limit. An empty answer queues nothing, so
  // the client's next read finds the connection closed.
  return {
      // Oversized, endless or cut off: bounded memory, a clear error.
      {"literal over the cap", fetching("* 1 FETCH (UID 11 RFC822 {52428801}\r\n"),
       "more than the 50 MB limit", peek},
      {"endless line", fetching("* 1 FETCH (UID 11 FLAGS (" + std::string(5000, 'x')), "too long",
       peek},
      {"closed mid-literal",
       fetching("* 1 FETCH (UID 11 RFC822 {400}\r\nFrom: a@b.example\r\nSubj"),
       "closed the connection", peek},
      {"closed before the answer", fetching(""), "closed the connection", peek},
      // Results outside their own command's answer: never "nothing new", never one message's
      // bytes taken for another's.
      {"tagged OK before the search results",
       {LOGIN_OK, EXAMINE_OK, "TAG OK Search completed\r\n* SEARCH 11 12 13 14\r\n", LOGOUT_OK},
       "finished UID SEARCH without its results (its answers are out of order)",
       "UID SEARCH 11:*"},
      {"search results inside EXAMINE",
       {LOGIN_OK, "* SEARCH 11 12\r\n" + std::string(EXAMINE_OK),
        "* SEARCH\r\nTAG OK Search completed\r\n", LOGOUT_OK},
       "sent search results while answering EXAMINE (its answers are out of order)",
       "EXAMINE \"INBOX\""},
      {"two search results for one search",
       {LOGIN_OK, EXAMINE_OK, "* SEARCH\r\n* SEARCH 11\r\nTAG OK Search completed\r\n", LOGOUT_OK},
       "a second search result while answering UID SEARCH (its answers are out of order)",
       "UID SEARCH 11:*"},
      {"an extended search answer that was not asked for",
       {LOGIN_OK, EXAMINE_OK,
        "* ESEARCH (TAG \"A3\") UID ALL 11:12\r\n* SEARCH\r\nTAG OK Search completed\r\n",
        LOGOUT_OK},
       "in a form not asked for while answering UID SEARCH (its answers are out of order)",
       "UID SEARCH 11:*"},
      {"another message's bytes answer a fetch of one",
       fetching("* 1 FETCH (UID 11 RFC822 {" + std::to_string(eleven.size()) + "}\r\n" + eleven +
                    ")\r\n" + peek_reply(12, twelve),
                "* SEARCH 12\r\nTAG OK Search completed\r\n"),
       "message data for another message while answering UID FETCH (its answers are out of order)",
       "UID FETCH 12 (RFC822.SIZE BODY.PEEK[HEADER])"},
  };
}

}  // namespace orvane::agent
