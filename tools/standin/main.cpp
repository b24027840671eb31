// orvane-standin: the maker's hosted services on one machine, for local runs and tests.
// Listens on 127.0.0.1 only, prints its base URL on stdout, stops cleanly on SIGTERM or SIGINT.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "agent/util/allocator.hpp"
#include "agent/util/clock.hpp"
#include "arguments.hpp"
#include "routes.hpp"
#include "seal_service.hpp"
#include "state_store.hpp"
#include "stop_request.hpp"

using namespace orvane::standin;

namespace {

// "Tue, 15 Dec 2026 18:30:00 GMT": the mail form of the time, with HTTP's zone name.
std::string http_date(std::chrono::system_clock::time_point t) {
  std::string text = orvane::agent::util::format_rfc5322(t);
  if (text.ends_with("+0000")) text.replace(text.size() - 5, 5, "GMT");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  try {
    args = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ArgumentError& e) {
    std::cerr << "orvane-standin: " << e.what() << "\n" << usage();
    return 2;
  }
  if (args.help) {
    std::cout << usage();
    return 0;
  }

  // Before any thread exists, so only the waiter below ever sees a stop request; it may then
  // call into the server safely.
  arm_stop_request();
  // Each request's body (a whole message in Base64) is freed when its worker is done.
  orvane::agent::util::keep_freed_memory_for_reuse();

  std::unique_ptr<StateStore> store;
  try {
    store = std::make_unique<StateStore>(args.data_dir);
  } catch (const std::exception& e) {
    std::cerr << "orvane-standin: " << e.what() << "\n";
    return 1;
  }

  httplib::Server server;
  server.set_payload_max_length(64 * 1024 * 1024);
  // Clients keep their connections open between calls, as they do with the real services. Each
  // open connection holds one worker while it waits for its next request, so there are workers
  // for more connections than any test or benchmark keeps open, and a connection serves many
  // requests before it is closed (the library's default of five would reopen it constantly).
  server.new_task_queue = [] { return new httplib::ThreadPool(48); };
  server.set_keep_alive_max_count(1000);
  // An answer goes out as its header and its body in two writes; on a kept connection Nagle's
  // rule would hold the second until the client's delayed acknowledgement of the first (40 ms).
  server.set_tcp_nodelay(true);
  int port = args.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "orvane-standin: cannot listen on 127.0.0.1:" << args.port << "\n";
    return 1;
  }
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);

  SealService seal(*store, orvane::agent::util::system_clock());
  ServerContext context{*store, seal, base_url};
  add_seal_routes(server, context);
  add_account_routes(server, context);
  add_page_routes(server, context);
  add_oauth_routes(server, context);
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) send_error(response, response.status, "No such page.");
  });
  // Every answer carries its time, as any HTTP server with a clock does; the agent's self-test
  // compares it with its own. `clock_skew_seconds` in state.json shifts it, to play a service
  // (or, seen from it, a computer) whose clock is off.
  server.set_post_routing_handler([&store](const httplib::Request&, httplib::Response& response) {
    long long skew = 0;
    try {
      const auto state = store->load();
      if (auto found = state.find("clock_skew_seconds");
          found != state.end() && found->is_number_integer())
        skew = found->get<long long>();
    } catch (const std::exception&) {
      // A broken state.json is reported by the routes themselves; the time stays true.
    }
    response.set_header("Date",
                        http_date(std::chrono::system_clock::now() + std::chrono::seconds(skew)));
  });
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    // Paths only: query strings carry addresses, bodies carry mail.
    log_line(request.method + " " + request.path + " " + std::to_string(response.status));
  });

  std::atomic<bool> stopped{false};
  std::atomic<bool> listening_done{false};
  std::thread waiter([&] {
    wait_for_stop_request();
    stopped = true;
    // A signal can arrive before listen has started; keep asking until it has returned.
    while (!listening_done) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::cout << "orvane-standin listening on " << base_url << std::endl;
  std::cerr << "orvane-standin: data folder " << store->data_dir().string() << std::endl;

  const bool ok = server.listen_after_bind();
  listening_done = true;
  if (!stopped) wake_stop_wait(waiter);  // so the waiter can end
  waiter.join();
  std::cerr << "orvane-standin: stopped" << std::endl;
  return (ok || stopped) ? 0 : 1;
}
