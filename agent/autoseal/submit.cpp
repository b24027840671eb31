#include "agent/autoseal/submit.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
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
#include "agent/util/detached_work.hpp"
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

// A connection served to its end: counted out, and whoever waits for the helper to be idle told.
void end_connection(SubmitContext& context) {
  {
    const std::lock_guard lock(context.connections_mutex);
    context.open_connections.fetch_sub(1);
  }
  context.connection_ended.notify_all();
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
    // Every connection starts not logged in, in that share of the slots (the rest are kept for
    // logged-in ones). A full share, or a helper with every slot taken, makes room by pushing
    // out the oldest connection not logged in, so tricklers cannot keep the mail program out;
    // past that a client gets a clear "try later" instead of a thread of its own (the reply fits
    // any socket buffer, so this never blocks the accept loop).
    const SubmitLimits& limits = context->limits;
    const bool full =
        context->open_connections.load() - context->waiting.leaving() >= limits.max_connections;
    const auto waiting =
        context->waiting.admit(std::chrono::steady_clock::now(),
                               std::min(limits.max_unauthenticated, limits.max_connections),
                               limits.unauthenticated_grace, full);
    if (!waiting) {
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
      std::thread([client, peer_ip, context, waiting = *waiting] {
        const util::DetachedWork running;
        serve_submit_connection(client, peer_ip, *context, waiting);
        context->waiting.ended(waiting);
        end_connection(*context);
      }).detach();
    } catch (const std::exception&) {
      // No thread to serve it on (resource limits): drop this client, keep listening.
      context->waiting.ended(*waiting);
      end_connection(*context);
      net::close_socket(client);
    }
  }
}

bool SubmitListeners::wait_until_served(std::chrono::milliseconds limit) const {
  if (!context_) return true;
  std::unique_lock lock(context_->connections_mutex);
  return context_->connection_ended.wait_for(
      lock, limit, [this] { return context_->open_connections.load() == 0; });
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
  context->throttle = std::make_unique<LoginThrottle>(options.limits);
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

namespace {

bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 (SMTPUTF8); the line was checked to be valid UTF-8
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// local "@" domain: a dot-atom or quoted local part, one "@", a host name or [literal].
bool is_mailbox(std::string_view address) {
  std::size_t i = 0;
  if (!address.empty() && address.front() == '"') {
    for (i = 1; i < address.size() && address[i] != '"'; ++i)
      if (address[i] == '\\' && ++i == address.size()) return false;
    if (i == address.size()) return false;
    ++i;  // the closing quote
  } else {
    const std::size_t start = i;
    for (; i < address.size() && address[i] != '@'; ++i) {
      const auto c = static_cast<unsigned char>(address[i]);
      if (!is_atext(c) && c != '.') return false;
    }
    if (i == start) return false;
  }
  if (i >= address.size() || address[i] != '@') return false;
  const std::string_view domain = address.substr(i + 1);
  if (domain.empty()) return false;
  if (domain.front() == '[')
    return domain.size() > 2 && domain.back() == ']' &&
           domain.substr(1, domain.size() - 2).find_first_of("[]\\") == std::string_view::npos;
  for (char ch : domain) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c >= 0x80 || std::isalnum(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

// " KEY[=VALUE]" parameters after a path (RFC 5321 esmtp-param; values may be UTF-8).
bool are_parameters(std::string_view rest) {
  while (!rest.empty()) {
    if (rest.front() != ' ') return false;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return true;
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view param = rest.substr(0, end);
    const std::size_t eq = param.find('=');
    const std::string_view key = param.substr(0, eq);
    if (key.empty() || !std::isalnum(static_cast<unsigned char>(key.front()))) return false;
    for (char c : key)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (eq != std::string_view::npos) {
      const std::string_view value = param.substr(eq + 1);
      if (value.empty() || value.find('=') != std::string_view::npos) return false;
    }
    rest.remove_prefix(end);
  }
  return true;
}

}  // namespace

std::optional<std::string> parse_smtp_path(std::string_view command) {
  for (char ch : command) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return std::nullopt;  // NUL, CR, LF, TAB and the other controls
  }
  if (agent::util::utf8_with_replacement(command) != command) return std::nullopt;
  const auto colon = command.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = command.substr(colon + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string_view path;
  if (!rest.empty() && rest.front() == '<') {
    // The path ends at the first ">" outside a quoted local part.
    std::size_t i = 1;
    bool quoted = false;
    for (; i < rest.size(); ++i) {
      if (quoted && rest[i] == '\\') {
        ++i;
      } else if (rest[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && rest[i] == '>') {
        break;
      }
    }
    if (i >= rest.size()) return std::nullopt;  // unclosed
    path = rest.substr(1, i - 1);
    rest.remove_prefix(i + 1);
    if (path.empty()) {
      if (!are_parameters(rest)) return std::nullopt;
      return std::string();
    }
  } else {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    path = rest.substr(0, end);
    rest.remove_prefix(end);
    if (path.empty()) return std::nullopt;
  }
  if (!is_mailbox(path) || !are_parameters(rest)) return std::nullopt;
  return std::string(path);
}

LoginThrottle::LoginThrottle(const SubmitLimits& limits, Now now)
    : base_(limits.login_delay),
      max_(limits.login_delay_max),
      quiet_(limits.login_quiet),
      log_interval_(limits.login_log_interval),
      notice_after_(limits.login_notice_after),
      now_(now ? std::move(now) : [] { return std::chrono::steady_clock::now(); }) {}

void LoginThrottle::forget_if_quiet(std::chrono::steady_clock::time_point now) {
  if (last_failure_ && now - *last_failure_ >= quiet_) {
    failures_ = 0;
    noticed_ = false;
    last_failure_.reset();
  }
}

std::chrono::milliseconds LoginThrottle::delay() {
  std::lock_guard lock(mutex_);
  forget_if_quiet(now_());
  if (failures_ == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = base_;
  for (std::size_t i = 1; i < failures_ && wait < max_; ++i) wait *= 2;
  return std::min(wait, max_);
}

LoginThrottle::Failure LoginThrottle::failed() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  forget_if_quiet(now);
  Failure out;
  out.failures = ++failures_;
  last_failure_ = now;
  if (!noticed_ && failures_ >= notice_after_) {
    noticed_ = true;
    out.notify = true;
  }
  ++unlogged_;
  if (!last_log_ || now - *last_log_ >= log_interval_) {
    out.log_count = unlogged_;
    unlogged_ = 0;
    last_log_ = now;
  }
  return out;
}

std::size_t LoginThrottle::failures() {
  std::lock_guard lock(mutex_);
  forget_if_quiet(now_());
  return failures_;
}

std::optional<WaitingConnections::Entry> WaitingConnections::admit(
    std::chrono::steady_clock::time_point now, int share, std::chrono::milliseconds grace,
    bool full) {
  std::lock_guard lock(mutex_);
  if (share <= 0) return std::nullopt;
  if (full || entries_.size() >= static_cast<std::size_t>(share)) {
    // Oldest first: entries are added in order of arrival.
    if (entries_.empty() || now - entries_.front().since < grace) return std::nullopt;
    entries_.front().push_out->store(true);
    entries_.erase(entries_.begin());
    ++leaving_;
  }
  Entry entry{next_id_++, now, std::make_shared<std::atomic<bool>>(false)};
  entries_.push_back(entry);
  return entry;
}

void WaitingConnections::leave(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void WaitingConnections::ended(const Entry& entry) {
  std::lock_guard lock(mutex_);
  // Told to go happens only under this lock and only to an entry still listed.
  if (entry.push_out->load()) {
    --leaving_;
    return;
  }
  std::erase_if(entries_, [&entry](const Entry& e) { return e.id == entry.id; });
}

int WaitingConnections::leaving() {
  std::lock_guard lock(mutex_);
  return leaving_;
}

std::size_t WaitingConnections::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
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
