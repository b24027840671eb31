#include "agent/util/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/util/socket.hpp"
#include "agent/util/text.hpp"
#include "agent/util/tls.hpp"

namespace orvane::agent::util {
namespace {

// The kind of a failed exchange, by libcurl's code.
TransportFailure transport_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::unresolved;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return TransportFailure::insecure;
    default:
      return TransportFailure::failed;
  }
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

struct BodySink {
  std::string* body;
  size_t limit;
  const std::function<bool(std::string_view)>* consumer;  // the request's body_sink, if any
  const HttpHeaders* headers;
  size_t taken = 0;
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink.taken + n > sink.limit) {
    sink.over = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  if (sink.taken == 0 && !*sink.consumer) {
    // A large answer announced by its length is held once, instead of in a buffer that doubles
    // (and is copied) as it grows.
    for (const auto& [name, value] : *sink.headers) {
      if (!same_name(name, "Content-Length")) continue;
      try {
        const unsigned long long length = std::stoull(value);
        if (length <= sink.limit) sink.body->reserve(static_cast<size_t>(length));
      } catch (const std::exception&) {
      }
    }
  }
  sink.taken += n;
  if (*sink.consumer) return (*sink.consumer)(std::string_view(data, n)) ? n : 0;
  sink.body->append(data, n);
  return n;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
  auto& source = *static_cast<const std::function<std::size_t(char*, std::size_t)>*>(user);
  try {
    return source(buffer, size * count);
  } catch (const std::exception&) {
    return CURL_READFUNC_ABORT;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<HttpHeaders*>(user);
  const std::string line(data, size * count);
  // A new status line (after "100 Continue", for one) starts a new set of headers.
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
    headers.emplace_back(line.substr(0, colon), trim_ascii(line.substr(colon + 1)));
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Handle = std::unique_ptr<CURL, CurlDeleter>;

// Handles of finished requests, kept for the next ones. A handle keeps its connection (and TLS
// session) open, so the next call to the same server skips the TCP and TLS handshakes. libcurl
// reuses a kept connection only for a request to the same scheme, host and port whose TLS
// settings (CA file, peer and name verification, version) are the same, and never one idle for
// longer than kMaxIdleAge; every reused connection was verified as a new one would be.
//
// A kept connection the server has closed (its idle time-out, a restart) would otherwise sit
// half-closed (CLOSE-WAIT) in this process for as long as no request takes its handle: a thread
// of the pool looks at the idle connections every kReapTick while there are any, and closes
// each one the server closed (its socket reads as ready: an end of stream, or bytes nobody
// asked for) or that has been idle for kMaxIdleAge.
class HandlePool {
 public:
  Handle take() {
    std::vector<Handle> closing;
    Handle handle;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing = prune_locked();
      if (!idle_.empty()) {
        handle = std::move(idle_.back().handle);
        idle_.pop_back();
      }
    }
    close_all(closing);
    return handle ? std::move(handle) : Handle(curl_easy_init());
  }

  // Keeps the handle when there is room; otherwise it is closed with its connection.
  void give_back(Handle handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
      socket = CURL_SOCKET_BAD;
    // Every option back to its default (none may point at the finished request's memory); the
    // connection and TLS session stay.
    curl_easy_reset(handle.get());
    std::vector<Handle> closing;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing = prune_locked();
      if (idle_.size() < kMaxIdleHandles) {
        // Without an open connection (the server said "close") the handle still holds the TLS
        // session for a quick new handshake.
        const bool first = idle_.empty();
        idle_.push_back(
            {std::move(handle),
             socket == CURL_SOCKET_BAD ? net::kNoSocket : static_cast<net::SocketHandle>(socket),
             std::chrono::steady_clock::now()});
        start_reaper_locked();
        if (first) idle_added_.notify_one();
      } else {
        closing.push_back(std::move(handle));
      }
    }
    close_all(closing);
  }

  // Bounds: handles kept (one connection each), and how long a kept connection may stay idle.
  // Servers close idle connections after a few seconds to minutes; one past this age is closed
  // instead of tried.
  static constexpr std::size_t kMaxIdleHandles = 8;
  static constexpr long kMaxIdleAgeSeconds = 30;
  static constexpr std::chrono::milliseconds kReapTick{500};

 private:
  struct Idle {
    Handle handle;
    net::SocketHandle socket;
    std::chrono::steady_clock::time_point since;
  };

  // Takes the idle handles whose connection is closed or too old out of the pool.
  std::vector<Handle> prune_locked() {
    std::vector<Handle> closing;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      bool done = now - it->since >= std::chrono::seconds(kMaxIdleAgeSeconds);
      try {
        // An idle HTTP connection has nothing to read: ready means closed (or garbage).
        done = done || (it->socket != net::kNoSocket &&
                        net::wait_socket(it->socket, false, std::chrono::milliseconds(0)));
      } catch (const std::exception&) {
        done = true;
      }
      if (done) {
        closing.push_back(std::move(it->handle));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    return closing;
  }

  // Closes handles outside the lock: a TLS goodbye on a closed connection must neither hold up
  // the other requests nor raise SIGPIPE.
  static void close_all(std::vector<Handle>& handles) {
    if (handles.empty()) return;
    net::SigpipeGuard no_sigpipe;
    for (Handle& handle : handles) {
      curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
      handle.reset();
    }
    handles.clear();
  }

  void start_reaper_locked() {
    if (reaper_started_) return;
    try {
      std::thread([this] { reap(); }).detach();
      reaper_started_ = true;
    } catch (const std::exception&) {
      // No thread to be had now: the requests themselves still close what they find closed.
    }
  }

  [[noreturn]] void reap() {
    for (;;) {
      std::vector<Handle> closing;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_added_.wait(lock, [this] { return !idle_.empty(); });
        idle_added_.wait_for(lock, kReapTick);
        closing = prune_locked();
        reaping_ = !closing.empty();
      }
      close_all(closing);
      const std::lock_guard<std::mutex> lock(mutex_);
      reaping_ = false;
      reaped_.notify_all();
    }
  }

 public:
  bool wait_until_none_kept(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return reaped_.wait_for(lock, limit, [this] { return idle_.empty() && !reaping_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_added_;
  std::condition_variable reaped_;  // the reaper closed what it took out of the pool
  bool reaping_ = false;
  std::vector<Idle> idle_;
  bool reaper_started_ = false;
};

HandlePool& handle_pool() {
  // Never destroyed: a request may still run on a detached thread while the program exits.
  static HandlePool* const pool = new HandlePool;
  return *pool;
}

}  // namespace

bool wait_until_no_kept_connections(std::chrono::milliseconds limit) {
  return handle_pool().wait_until_none_kept(limit);
}

namespace {

// libcurl asks to start the body again when a kept connection turned out closed before any
// answer came and the request goes again on a new one.
int on_seek(void* user, curl_off_t offset, int origin) {
  const auto& restart = *static_cast<const std::function<void()>*>(user);
  if (offset != 0 || origin != SEEK_SET || !restart) return CURL_SEEKFUNC_CANTSEEK;
  try {
    restart();
    return CURL_SEEKFUNC_OK;
  } catch (const std::exception&) {
    return CURL_SEEKFUNC_FAIL;
  }
}

}  // namespace

std::string url_origin(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::size_t host_start = scheme_end + 3;
  std::size_t host_end = url.find_first_of("/?#", host_start);
  if (host_end == std::string_view::npos) host_end = url.size();
  std::string_view authority = url.substr(host_start, host_end - host_start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string origin(url.substr(0, host_start));
  origin.append(authority);
  for (char& c : origin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return origin;
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

HttpResponse http_request(const HttpRequest& request) {
  if ((!request.body.empty() || request.body_source) &&
      (request.method == "GET" || request.method == "HEAD"))
    throw HttpError(request.method + " requests carry no body");
  curl_global_setup();
  Handle handle = handle_pool().take();
  if (!handle) throw HttpError("cannot create an HTTP request");
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) throw HttpError("out of memory for HTTP headers");
    (void)header_list.release();
    header_list.reset(next);
  };
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      throw HttpError("invalid HTTP header: " + name);
    has_expect = has_expect || same_name(name, "Expect");
    // "Name;" is libcurl's way to send a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before large bodies unless the caller asks for it.
  if (!has_expect) add_header("Expect:");

  const std::string ca_file = (request.ca_file ? *request.ca_file : ca_bundle_path()).string();
  const auto connect_limit = std::min(request.connect_timeout, request.timeout);

  char error_text[CURL_ERROR_SIZE] = {0};
  HttpResponse response;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for time-outs: we run in threads
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, connect_limit.count())));
  // Trust exactly one CA file; the build-time CA directory would bring the system store back.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, HandlePool::kMaxIdleAgeSeconds);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body_source) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
      curl_easy_setopt(h, CURLOPT_READDATA, &request.body_source);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &request.body_restart);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{&response.body, request.max_response_bytes, &request.body_sink, &response.headers};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  CURLcode rc;
  {
    // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone; a server hanging up mid-TLS-write must
    // fail the request, not end the program.
    net::SigpipeGuard no_sigpipe;
    rc = curl_easy_perform(h);
  }
  if (sink.over) {
    // Named in the unit it is set in ("256 KB", not "0 MB").
    const std::size_t limit = request.max_response_bytes;
    const std::string size = limit >= 1024 * 1024 ? std::to_string(limit / (1024 * 1024)) + " MB"
                             : limit >= 1024      ? std::to_string(limit / 1024) + " KB"
                                                  : std::to_string(limit) + " bytes";
    throw HttpTooLarge("The answer is larger than the limit of " + size, TransportFailure::failed,
                       std::nullopt, url_origin(request.url));
  }
  if (rc != CURLE_OK) {
    std::optional<std::chrono::milliseconds> waited;
    if (curl_off_t micros = 0; rc == CURLE_OPERATION_TIMEDOUT &&
                               curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK)
      waited = std::chrono::milliseconds(micros / 1000);
    throw HttpError(
        error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc)),
        transport_failure(rc), waited, url_origin(request.url));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Only after a complete exchange: a failed one leaves no connection worth keeping.
  handle_pool().give_back(std::move(handle));
  return response;
}

void curl_global_setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw HttpError("cannot initialise libcurl");
  });
}

std::string http_reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace orvane::agent::util
