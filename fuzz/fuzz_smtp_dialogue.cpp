// The local submit helper's SMTP dialogue fed arbitrary client bytes over a real socket pair:
// the whole input is what a client sends, then it stops sending and reads every reply. The
// sealing and forwarding steps are stand-ins that keep what they were handed, so the target
// also checks the helper's own promise: what goes out is exactly what the sealing step made of
// a message the client sent, to recipients the client named.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/autoseal/submit.hpp"
#include "fuzz/support.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

constexpr std::string_view kSealHeader = "X-Fuzz-Seal: yes\r\n";

struct Seen {
  std::string input;                // what the client sends
  std::vector<std::string> sealed;  // what the sealing step was handed
  bool forwarded_unsealed = false;
  bool unnamed_recipient = false;  // a recipient the client did not name in the input
};

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

std::shared_ptr<agent::SubmitContext> make_context(Seen& seen) {
  auto context = std::make_shared<agent::SubmitContext>();
  // The dialogue's events go to a scratch folder, never the working directory or this user's
  // own state folder.
  static const std::filesystem::path state = fuzz::fresh_dir("smtp-state");
  context->state_dir = state;
  context->relay_log = state / "smtp-relay.log";
  agent::SubmitHandler& handler = context->handler;
  handler.credentials = {"user@company.example", "Hunter2"};
  // The message itself steers the stand-ins, so the fuzzer reaches refusals and failed forwards.
  handler.seal = [&seen](const std::string& raw) {
    seen.sealed.push_back(raw);
    if (raw.find("X-Fuzz-Refuse") != std::string::npos)
      return agent::SealDecision{std::nullopt, "refused-seal-failed"};
    if (raw.find("X-Fuzz-Later") != std::string::npos)
      return agent::SealDecision{std::nullopt, "deferred-record-failed", true};
    if (raw.find("X-Fuzz-Throw") != std::string::npos) throw std::runtime_error("seal broke");
    return agent::SealDecision{std::string(kSealHeader) + raw, "sealed"};
  };
  handler.forward = [&seen](const std::string& bytes, const std::string& mail_from,
                            const std::vector<std::string>& recipients) {
    (void)mail_from;
    // Only recipients the client named in RCPT TO, byte for byte, and never none.
    if (recipients.empty()) seen.unnamed_recipient = true;
    for (const std::string& recipient : recipients)
      if (seen.input.find("<" + recipient + ">") == std::string::npos &&
          seen.input.find(":" + recipient) == std::string::npos)
        seen.unnamed_recipient = true;
    const bool from_a_seal = bytes.rfind(kSealHeader, 0) == 0 &&
                             std::find(seen.sealed.begin(), seen.sealed.end(),
                                       bytes.substr(kSealHeader.size())) != seen.sealed.end();
    if (!from_a_seal) seen.forwarded_unsealed = true;
    if (bytes.find("X-Fuzz-Upstream-535") != std::string::npos)
      throw agent::ForwardFailure("535 5.7.8 not accepted", 535);
    if (bytes.find("X-Fuzz-Upstream-Down") != std::string::npos)
      throw std::runtime_error("upstream unreachable");
  };
  handler.refused = [](const agent::SubmitRefusal&) {};
  // Small limits, so the oversize paths are within reach of short inputs.
  context->limits.max_message_bytes = 4096;
  context->limits.max_line_bytes = 1024;
  context->limits.max_bytes_in_flight = 8192;
  context->limits.idle_timeout = 2s;
  context->limits.command_timeout = 2s;
  context->limits.data_timeout = 2s;
  context->limits.first_command_timeout = 2s;
  context->limits.login_timeout = 2s;
  // Failed logins cost no time here: the fuzzer makes thousands.
  context->limits.login_delay = 0ms;
  context->limits.login_delay_max = 0ms;
  context->throttle = std::make_unique<agent::LoginThrottle>(context->limits);
  context->relay_log = fuzz::scratch_dir() / "smtp-relay.log";
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Seen seen;
  seen.input = fuzz::as_text(data, size);
  const auto context = make_context(seen);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();

  // The client: sends everything (as far as the helper still reads), stops sending, then reads
  // until the helper hangs up.
  std::thread client([fd = pair[1], input = fuzz::as_text(data, size)] {
    std::size_t sent = 0;
    while (sent < input.size()) {
      const ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
  });
  const auto waiting =
      context->waiting.admit(std::chrono::steady_clock::now(), 1, std::chrono::milliseconds(0));
  agent::serve_submit_connection(pair[0], "127.0.0.1", *context, *waiting);
  client.join();
  check(!seen.forwarded_unsealed, "bytes forwarded that the sealing step did not make");
  check(!seen.unnamed_recipient, "forwarded to a recipient the client did not name");
  check(context->bytes_in_flight.load() == 0, "message bytes still counted after the connection");
  return 0;
}
