#include "agent/autoseal/graph_send.hpp"

#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/http.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
std::string graph_send_url() { return services::graph_base_url() + GRAPH_SEND_PATH; }

void send_mime(std::string_view token, std::string_view raw) {
  const std::string bearer = util::trim_ascii(token);
  if (bearer.empty()) throw std::invalid_argument(std::string(GRAPH_TOKEN_MISSING));
  if (raw.empty()) throw std::invalid_argument(std::string(NO_MESSAGE_TO_SEND));

  // Graph's MIME send takes the whole message as Base64 text; it then sends those bytes as they
  // are, where a JSON message would be rebuilt and lose its seal.
  util::HttpRequest request;
  request.method = "POST";
  request.url = graph_send_url();
  request.body = util::base64_encode(raw);
  request.headers = {{"Authorization", "Bearer " + bearer},
                     {"Content-Type", "text/plain"},
                     {"Content-Length", std::to_string(request.body.size())}};
  request.timeout = GRAPH_SEND_TIMEOUT;
  const util::HttpResponse response = util::http_request(request);
  // Graph answers 202 Accepted with no body; anything outside 2xx did not send the letter.
  if (response.status < 200 || response.status >= 300) {
    throw GraphSendError(
        "Graph send HTTP " + std::to_string(response.status) + " " +
            util::mime::utf8_prefix(util::utf8_with_replacement(response.body), 300),
        response.status);
  }
}

}  // namespace orvane::agent
