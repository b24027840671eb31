// Seal service: sign, verify and the sender listing.
#include <chrono>

#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/text.hpp"
#include "routes.hpp"
#include "seal_crypto.hpp"

namespace orvane::standin {

namespace {

// Faults a test asks for through state.json, so the watch's handling of a service that fails
// can be tried against the real program:
//  - `test_verify_fail_calls`: verify call numbers (1-based, counted in `test_verify_calls`)
//    answered 503, as a service outage would;
//  - `test_verify_refuse_containing`: {"text": …, "status": …}: a message holding that text is
//    refused with that status, as a service refuses one message (413 for a huge one).
// Neither key exists in real use, and the counter is only kept while a fail list is set.
void apply_verify_faults(StateStore& store, const std::string& raw) {
  const auto fault =
      store.modify([&raw](Json& state) -> std::optional<std::pair<int, std::string>> {
        if (const auto refuse = state.find("test_verify_refuse_containing");
            refuse != state.end() && refuse->is_object()) {
          const std::string text = text_member(*refuse, "text");
          if (!text.empty() && raw.find(text) != std::string::npos) {
            return std::pair{refuse->value("status", 413),
                             std::string("This message cannot be checked.")};
          }
        }
        const auto found = state.find("test_verify_fail_calls");
        if (found == state.end() || !found->is_array()) return std::nullopt;
        const Json fail = *found;  // a copy: the counter below may move the members
        const long long call = state.value("test_verify_calls", 0LL) + 1;
        state["test_verify_calls"] = call;
        for (const Json& number : fail) {
          if (number.is_number_integer() && number.get<long long>() == call) {
            return std::pair{503, std::string("The seal service is down for maintenance.")};
          }
        }
        return std::nullopt;
      });
  if (fault) throw ApiError(fault->first, fault->second);
}

}  // namespace

namespace util = agent::util;

namespace {

bool one_line(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

// The structured sign form: a plain-text message is written here from its fields, with the same
// checks and texts the desktop applies before it sends them.
std::string message_from_fields(const Json& body) {
  const std::string from = util::trim_ascii(optional_text(body, "from_address"));
  const std::string to = util::trim_ascii(optional_text(body, "to_address"));
  const std::string subject = util::trim_ascii(optional_text(body, "subject"));
  std::string text = optional_text(body, "body");
  if (from.find('@') == std::string::npos)
    throw ApiError(400, "From must be a real email address.");
  if (to.find('@') == std::string::npos) throw ApiError(400, "To must be a real email address.");
  if (subject.empty()) throw ApiError(400, "Subject is required.");
  if (util::trim_ascii(text).empty()) throw ApiError(400, "Message body is required.");
  // A line break in a header field would let the caller write headers of its own.
  if (!one_line(from) || !one_line(to) || !one_line(subject)) {
    throw ApiError(400, "From, To and Subject must each be one line.");
  }
  if (text.back() != '\n') text += '\n';
  std::string crlf_body;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf_body += '\r';
    crlf_body += text[i];
  }
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
         "\r\nDate: " + util::format_rfc5322(std::chrono::system_clock::now()) +
         "\r\nMessage-ID: <" + util::hex_encode(random_bytes(12)) + "@standin.orvane.invalid>" +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
         "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         crlf_body;
}

}  // namespace

void add_seal_routes(httplib::Server& server, ServerContext& context) {
  server.Post("/api/v1/email/sign",
              guarded([&context](const httplib::Request& request, httplib::Response& response) {
                const std::string token = require_token(request, context.store);
                if (request.get_header_value("X-Orvane-Ack") != kAckVersion) {
                  throw ApiError(400, "X-Orvane-Ack must carry the acknowledgement version " +
                                          std::string(kAckVersion) + ".");
                }
                const Json body = body_object(request);
                std::string raw;
                std::string selector;
                if (body.contains("eml_base64")) {
                  raw = base64_member(body, "eml_base64");
                  selector = optional_text(body, "selector", "desktop-submit");
                } else if (body.contains("from_address")) {
                  raw = message_from_fields(body);
                  selector = optional_text(body, "selector", "outlook-addin");
                } else {
                  throw ApiError(400, "\"eml_base64\" is required.");
                }
                // `return_private_key` is never honoured: keys stay with the service.
                send_json(response, 200, context.seal.sign(token, raw, selector));
              }));

  server.Post("/api/v1/email/verify",
              guarded([&context](const httplib::Request& request, httplib::Response& response) {
                if (util::trim_ascii(request.get_header_value("X-Orvane-Ack")).empty()) {
                  throw ApiError(400, "X-Orvane-Ack is required.");
                }
                const Json body = body_object(request);
                const std::string encoding = optional_text(body, "eml_encoding", "base64");
                if (encoding != "base64")
                  throw ApiError(400, "\"eml_encoding\" must be \"base64\".");
                const std::string raw = base64_member(body, "eml");
                apply_verify_faults(context.store, raw);
                // `record_evidence` is accepted and ignored: this service keeps no message.
                send_json(response, 200, context.seal.verify(raw));
              }));

  server.Get("/api/v1/vsn/listing",
             guarded([&context](const httplib::Request& request, httplib::Response& response) {
               if (!request.has_param("sender"))
                 throw ApiError(400, "The query key \"sender\" is required.");
               send_json(response, 200,
                         context.seal.listing(request.get_param_value("sender"),
                                              request.get_param_value("public_key_b64")));
             }));
}

}  // namespace orvane::standin
