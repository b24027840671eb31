// The IMAP response reader fed an arbitrary server: the input (after its first byte) is every
// byte the server sends, read by the real client through its stream seam, while the source runs
// one poll as the watch does (log in, examine, search, fetch headers and messages). The first
// byte picks where the poll starts: a first poll, or one with a cursor (and UIDVALIDITY) kept.
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/watch/imap_source.hpp"
#include "agent/watch/seen.hpp"
#include "fuzz/support.hpp"

namespace {

using namespace orvane;

// A server that has said everything it will say: reads come from the input, writes vanish, and
// once the input is used up the connection reads as closed.
class ReplayStream final : public agent::util::Stream {
 public:
  explicit ReplayStream(std::string_view bytes) : rest_(bytes) {}

  std::string read_line(std::size_t max_length) override {
    const auto eol = rest_.find('\n');
    if (eol == std::string_view::npos) {
      if (rest_.size() > max_length) throw agent::util::StreamError("line too long");
      throw agent::util::StreamError("closed");
    }
    std::string_view line = rest_.substr(0, eol);
    rest_.remove_prefix(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_length) throw agent::util::StreamError("line too long");
    return std::string(line);
  }
  std::string read_exact(std::size_t n) override {
    if (rest_.size() < n) throw agent::util::StreamError("closed");
    std::string bytes(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return bytes;
  }
  void write_all(std::string_view) override {
    if (closed_) throw agent::util::StreamError("closed");
  }
  void start_tls() override { throw agent::util::StreamError("no TLS here"); }
  bool is_tls() const override { return false; }
  void close() override { closed_ = true; }

 private:
  std::string_view rest_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view server = fuzz::as_text(data + 1, size - 1);

  const auto dir = fuzz::fresh_dir("imap");
  agent::SeenStore seen(dir / "seen.json");
  // Limits small enough for short inputs to cross them.
  agent::ImapLimits limits;
  limits.max_message_bytes = 2048;
  limits.max_line_bytes = 4096;
  try {
    auto client =
        std::make_shared<agent::ImapClient>(std::make_unique<ReplayStream>(server), limits);
    client->login("user@company.example", mode & 4 ? "pass\"word\\" : "password");
    agent::ImapSource source("imap.example", "user@company.example", "password", 993, "INBOX", true,
                             client, nullptr, limits);
    if (mode & 1) seen.set_cursor(source.cursor_name(), mode & 2 ? "5" : "not-a-number");
    if (mode & 8) seen.set_cursor(source.cursor_name() + ":uidvalidity", "1");
    for (const agent::FetchedMail& mail : source.poll(seen)) {
      // Each message the poll hands over can be recorded as handled and moves the cursor; one
      // without a key or cursor value would be offered again forever or skipped unrecorded.
      if (mail.key.empty() || mail.cursor_value.empty()) std::abort();
    }
    client->logout();
  } catch (const agent::ImapError&) {
  } catch (const agent::util::StreamError&) {
  }
  return 0;
}
