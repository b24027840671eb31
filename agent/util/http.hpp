// One libcurl wrapper for every HTTPS call. Error statuses are data (each caller has its own
// rule for them); only transport failures (DNS, connect, TLS, time-out) throw HttpError.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/util/error.hpp"

namespace orvane::agent::util {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // A body made while it is sent, instead of `body`: called with room for up to n bytes, it
  // writes some and returns how many (0 only once body_size bytes were given). A large letter is
  // then encoded on the fly instead of held a second time in its encoded form.
  std::function<std::size_t(char* out, std::size_t n)> body_source;
  std::size_t body_size = 0;  // what body_source gives in all
  // Starts body_source again from its first byte. Requests reuse kept connections; when one
  // turns out closed by the server before any answer came, libcurl sends the request again on a
  // new connection, which a body_source without this cannot do (the request then fails).
  std::function<void()> body_restart;
  // Takes the answer body as it arrives, whatever the status, instead of response.body (which
  // stays empty); false fails the request with HttpError.
  std::function<bool(std::string_view chunk)> body_sink;
  std::chrono::milliseconds timeout{30000};          // the whole exchange
  std::chrono::milliseconds connect_timeout{10000};  // name lookup, TCP and TLS handshake
  // The largest answer body taken; past it the request fails with HttpTooLarge, so a broken or
  // hostile server cannot fill the memory (mail downloads and verify answers included).
  std::size_t max_response_bytes = 64u * 1024 * 1024;
  // The CA file the server must chain to; nothing means the shipped bundle (ca_bundle_path()).
  std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HttpHeaders headers;  // names as the server sent them

  // First header with that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

// The exchange failed before an answer came. `failure` says what kind of failure (from libcurl's
// code); for a time-out, `waited` is how long the request ran. `origin` is the server the
// request was for (url_origin of its URL; "" when the request never got that far), so the user
// can be told which service failed.
struct HttpError : UtilError {
  explicit HttpError(const std::string& message, TransportFailure kind = TransportFailure::failed,
                     std::optional<std::chrono::milliseconds> waited_for = std::nullopt,
                     std::string origin_of = {})
      : UtilError(message), failure(kind), waited(waited_for), origin(std::move(origin_of)) {}
  TransportFailure failure;
  std::optional<std::chrono::milliseconds> waited;
  std::string origin;
};

// The scheme and authority of a URL in lower case, without user information:
// "https://graph.microsoft.com:443/v1.0/me" -> "https://graph.microsoft.com:443". "" when the
// text has no "scheme://".
std::string url_origin(std::string_view url);

// The answer's body grew past the request's max_response_bytes.
struct HttpTooLarge : HttpError {
  using HttpError::HttpError;
};

// Connections are kept open between requests (a few, each for a short while) and reused for the
// next request to the same server with the same TLS settings, so repeated calls skip the TCP and
// TLS handshakes; a reused connection that the server has closed meanwhile is replaced by a new
// one without the caller noticing.
HttpResponse http_request(const HttpRequest& request);

// Waits up to `limit` until the pool keeps no connection at all: every one the servers closed
// (or that grew too old) has been closed here too, by the pool's own thread. True when so. For
// a caller that must know the process holds no connection to a server that went away.
bool wait_until_no_kept_connections(std::chrono::milliseconds limit);

// Sets libcurl up for the whole process, once, before its first use (every libcurl user in the
// program calls this); HttpError when libcurl cannot start.
void curl_global_setup();

// The standard reason phrase of an HTTP status ("Not Found"); "" for one we do not name.
std::string http_reason_phrase(long status);

}  // namespace orvane::agent::util
