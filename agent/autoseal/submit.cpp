#include "agent/autoseal/submit.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "agent/autoseal/error.hpp"
#include "agent/autoseal/submit_socket.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"
#include "agent/vault/kdf.hpp"

namespace orvane::agent {

namespace net = agent::util::net;

namespace {

// How often an idle accept loop looks at its stop flag; shutdown() waits at most this long.
constexpr std::chrono::milliseconds kAcceptTick{100};

bool is_loopback_name(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace

LocalSubmitServer::LocalSubmitServer(std::shared_ptr<SubmitContext> context,
                                     const std::string& host, int port)
    : context_(std::move(context)), host_(host) {
  if (!is_loopback_name(host)) throw SubmitBindError("Outbound helper binds localhost only.");
  listener_ = submit_net::open_listener(host == "::1" ? "::1" : "127.0.0.1", port, port_);
}

LocalSubmitServer::~LocalSubmitServer() { shutdown(); }

void LocalSubmitServer::start() {
  if (thread_.joinable() || listener_ == net::kNoSocket) return;
  thread_ = std::thread([this] { accept_loop(); });
}

void LocalSubmitServer::shutdown() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  net::close_socket(listener_);
  listener_ = net::kNoSocket;
}

void LocalSubmitServer::accept_loop() {
  while (!stop_) {
    bool ready = false;
    try {
      ready = net::wait_socket(listener_, false, kAcceptTick);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(kAcceptTick);  // a transient poll failure; look again later
      continue;
    }
    if (!ready || stop_) continue;
    std::string peer_ip;
    const net::SocketHandle client = submit_net::accept_client(listener_, peer_ip);
    if (client == net::kNoSocket) {
      // Nothing after all (another thread was faster, a reset), or out of descriptors: a pause
      // keeps the loop from spinning until the situation passes.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The connection keeps the shared context alive for as long as it runs, so a shutdown (or a
    // restart with new settings) never pulls the settings out from under a message in flight.
    std::shared_ptr<SubmitContext> context = context_;
    if (context->open_connections.load() >= context->limits.max_connections) {
      // Past the cap a client gets a clear "try later" instead of a thread of its own; the
      // reply fits any socket buffer, so this never blocks the accept loop.
      static constexpr std::string_view kBusy =
          "421 4.3.2 orvane.localhost too many connections, try again later\r\n";
      try {
        (void)net::send_some(client, kBusy.data(), kBusy.size());
      } catch (const std::exception&) {
      }
      net::close_socket(client);
      continue;
    }
    context->open_connections.fetch_add(1);
    try {
      std::thread([client, peer_ip, context] {
        serve_submit_connection(client, peer_ip, *context);
        context->open_connections.fetch_sub(1);
      }).detach();
    } catch (const std::exception&) {
      // No thread to serve it on (resource limits): drop this client, keep listening.
      context->open_connections.fetch_sub(1);
      net::close_socket(client);
    }
  }
}

SubmitListeners::SubmitListeners(std::shared_ptr<SubmitContext> context,
                                 std::vector<std::unique_ptr<LocalSubmitServer>> servers)
    : context_(std::move(context)), servers_(std::move(servers)) {}

SubmitListeners::~SubmitListeners() { shutdown(); }

void SubmitListeners::shutdown() {
  for (auto& server : servers_) server->shutdown();
}

std::vector<std::string> submit_addresses(std::string_view listen_host) {
  if (listen_host == "::1") return {"::1"};
  if (listen_host == "localhost" || listen_host == "127.0.0.1") return {"127.0.0.1", "::1"};
  return {"127.0.0.1"};
}

SubmitListeners start_submit_server(const SubmitServerOptions& options, SubmitHandler handler) {
#if defined(__GLIBC__)
  // A message of tens of megabytes passes through a few buffers of its size, one after the
  // other. glibc would serve all but the first from its heap after the first is freed (its
  // threshold for mapping memory rises with each large free) and keep those pages once they are
  // freed, so the process would hold several copies' worth long after the message is gone. A
  // fixed threshold maps every large buffer on its own and unmaps it when freed.
  static const bool fixed_threshold = mallopt(M_MMAP_THRESHOLD, 1024 * 1024) == 1;
  (void)fixed_threshold;
#endif
  auto context = std::make_shared<SubmitContext>();
  context->handler = std::move(handler);
  context->limits = options.limits;
  // The one state directory the settings name, where the diagnostics report looks for it.
  context->state_dir = options.state_dir.empty() ? agent::default_state_dir() : options.state_dir;
  context->relay_log = context->state_dir / agent::RELAY_NAME;

  std::vector<std::unique_ptr<LocalSubmitServer>> servers;
  std::vector<std::string> errors;
  int port = options.listen_port;
  for (const std::string& address : submit_addresses(options.listen_host)) {
    try {
      auto server = std::make_unique<LocalSubmitServer>(context, address, port);
      // With port 0 the second address takes the port the kernel gave the first, so the mail
      // program reaches the same helper whichever loopback address "localhost" resolves to.
      port = server->port();
      servers.push_back(std::move(server));
    } catch (const std::exception& error) {
      errors.push_back(address + ": " + error.what());
    }
  }
  if (servers.empty()) {
    std::string joined;
    for (const std::string& error : errors) joined += (joined.empty() ? "" : "; ") + error;
    throw agent::AutosealError("Outbound helper failed to bind localhost: " + joined);
  }
  for (auto& server : servers) server->start();
  return SubmitListeners(std::move(context), std::move(servers));
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // Digests first: equal lengths whatever was typed, so neither the length nor the first
  // differing byte shows in the time taken.
  const std::string da = agent::sha256_digest(a);
  const std::string db = agent::sha256_digest(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

std::string parse_smtp_path(std::string_view command) {
  const auto colon = command.find(':');
  if (colon == std::string_view::npos) return "";
  const std::string rest = agent::util::trim_space(command.substr(colon + 1));
  if (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    if (close != std::string::npos) return rest.substr(1, close - 1);
  }
  const auto end = rest.find_first_of(" \t\r\n\v\f");
  std::string word = rest.substr(0, end);
  const auto first = word.find_first_not_of("<>");
  if (first == std::string::npos) return "";
  const auto last = word.find_last_not_of("<>");
  return word.substr(first, last - first + 1);
}

Envelope extract_envelope(std::string_view raw) {
  // Headers only are read; the letter's bytes outlive the message, so no copy of them is made.
  const auto message = agent::util::mime::Message::borrowing(raw);
  Envelope envelope;
  if (auto from = message.header_raw("From"))
    envelope.sender = agent::util::mime::bare_address(*from);
  // Each header is read as an address list, so a comma inside a quoted display name
  // ("Doe, Jane" <jane@example.com>) does not cut the entry in two and lose the address.
  for (const char* name : {"To", "Cc", "Bcc"}) {
    if (auto value = message.header_raw(name)) {
      for (std::string& address : agent::util::mime::mailbox_addresses(*value))
        envelope.recipients.push_back(std::move(address));
    }
  }
  return envelope;
}

}  // namespace orvane::agent
