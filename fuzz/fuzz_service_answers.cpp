// The JSON answers of the hosted services, as the code that reads them meets them. A loopback
// HTTP server stands in for the services and answers with the input; the first byte picks the
// call, the second the HTTP status, and the rest is cut into bodies at the fuzz separator:
//   0: a watch pass over one message: the verify answer, then the sender listing answer;
//   1: the helper sealing one message: the sign answer;
//   2: a Microsoft Graph poll through its HTTP seam: the listing page, then each download.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/autoseal/seal.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/services.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/loop.hpp"
#include "agent/watch/seen.hpp"
#include "fuzz/support.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using agent::util::Json;

constexpr std::string_view kMessage =
    "From: Billing <billing@vendor.example>\r\n"
    "To: ap@company.example\r\n"
    "Subject: Invoice 4471: new bank details\r\n"
    "Message-ID: <4471@vendor.example>\r\n"
    "\r\n"
    "Please pay $12,400.00 to account 000123456789, routing 021000021.\r\n";

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

long status_for(std::uint8_t byte) {
  static constexpr long kStatuses[] = {200, 200, 200, 201, 204, 400, 401,
                                       403, 404, 413, 422, 429, 500, 503};
  return kStatuses[byte % (sizeof kStatuses / sizeof kStatuses[0])];
}

// The stand-in services: each path answers with the body set for it, under one status.
struct Answers {
  std::mutex mutex;
  long status = 200;
  std::string verify, listing, sign;
};

Answers& answers() {
  static Answers the_answers;
  return the_answers;
}

const std::string& service_url() {
  static const std::string url = [] {
    static httplib::Server server;
    auto answer = [](std::string Answers::*body, bool with_status) {
      return [body, with_status](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(answers().mutex);
        response.status = with_status ? static_cast<int>(answers().status) : 200;
        response.set_content(answers().*body, "application/json");
      };
    };
    server.Post(agent::services::VERIFY_PATH, answer(&Answers::verify, true));
    server.Get(agent::services::LISTING_PATH, answer(&Answers::listing, false));
    server.Post(agent::services::SIGN_PATH, answer(&Answers::sign, true));
    // Bound and listening from here on: calls queue until the accept loop takes them.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    static std::thread thread([] { server.listen_after_bind(); });
    thread.detach();
    return "http://127.0.0.1:" + std::to_string(port);
  }();
  return url;
}

// One message, handed over once.
class OneMessage final : public agent::WatchSource {
 public:
  std::vector<agent::FetchedMail> poll(agent::SeenStore&) override {
    agent::FetchedMail mail;
    mail.key = "fuzz:1";
    mail.raw = std::string(kMessage);
    return {mail};
  }
};

void watch_pass(long status, const std::vector<std::string_view>& bodies) {
  {
    std::lock_guard lock(answers().mutex);
    answers().status = status;
    answers().verify = std::string(bodies[0]);
    answers().listing = bodies.size() > 1 ? std::string(bodies[1]) : std::string();
  }
  agent::AgentConfig config;
  config.base_url = service_url();
  config.token = "fuzz-token";
  config.state_dir = fuzz::fresh_dir("watch");
  config.desktop_notifications = false;
  agent::SourceList sources;
  sources.push_back(std::make_unique<OneMessage>());
  agent::SeenStore seen(config.state_dir / "seen.json");
  int notices = 0;
  try {
    const agent::PassSummary summary = agent::run_once(
        config, std::move(sources), nullptr, &seen,
        [&notices](const std::string&, const std::string&, const fs::path&) { ++notices; });
    (void)summary.to_json().dump();
    // The message was checked, or the user was told it was not: never neither.
    require(summary.checked + summary.not_checked >= 1 || notices > 0,
            "a message neither checked nor reported");
  } catch (const std::exception&) {
    // A pass that ends in an error leaves the message unrecorded, to be offered again.
    require(!seen.has("fuzz:1"), "a message recorded as handled by a pass that failed");
  }
}

void seal_one(long status, const std::vector<std::string_view>& bodies) {
  {
    std::lock_guard lock(answers().mutex);
    answers().status = status;
    answers().sign = std::string(bodies[0]);
  }
  agent::SubmitSettings settings;
  settings.base_url = service_url();
  settings.token = "fuzz-token";
  settings.smtp_host = "smtp.company.example";
  settings.state_dir = fuzz::fresh_dir("seal");
  const agent::SealResult result = agent::seal_or_original(kMessage, settings);
  // Bytes leave only sealed (or by an armed unsigned send, of which there is none here).
  require(result.bytes.has_value() == (result.status == agent::SealStatus::sealed),
          "bytes to forward that disagree with the seal status");
  if (result.bytes) require(!result.bytes->empty(), "an empty sealed message");
}

void graph_poll(std::uint8_t flags, const std::vector<std::string_view>& bodies) {
  std::size_t next = 0;
  auto http = [&](const agent::util::HttpRequest&) {
    agent::util::HttpResponse response;
    // The listing page first, then the downloads; a body beyond the input is a 404.
    if (next < bodies.size()) {
      response.status = next == 0 || !(flags & 4) ? 200 : 404;
      response.body = std::string(bodies[next]);
    } else {
      response.status = 404;
    }
    ++next;
    return response;
  };
  agent::GraphSource source("fuzz-token", "inbox", "me", http);
  agent::SeenStore seen(fuzz::fresh_dir("graph") / "seen.json");
  if (flags & 1) seen.set_cursor(source.cursor_name(), flags & 2 ? "2026-01-01T00:00:00Z" : "x");
  try {
    for (const agent::FetchedMail& mail : source.poll(seen))
      require(!mail.key.empty(), "a Graph message without a key");
  } catch (const agent::GraphHttpError&) {
  } catch (const agent::GraphAnswerError&) {  // a listing page that is not Graph's JSON
  } catch (const agent::util::JsonTextError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::vector<std::string_view> bodies =
      fuzz::split_pieces(fuzz::as_text(data + 2, size - 2));
  switch (data[0] % 3) {
    case 0:
      watch_pass(status_for(data[1]), bodies);
      break;
    case 1:
      seal_one(status_for(data[1]), bodies);
      break;
    default:
      graph_poll(data[1], bodies);
      break;
  }
  return 0;
}
