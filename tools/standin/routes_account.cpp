// Account service (heartbeat, roster) and the feedback endpoint.
#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/text.hpp"
#include "routes.hpp"
#include "seal_crypto.hpp"

namespace orvane::standin {

namespace util = agent::util;

namespace {

// Heartbeat stores this digest in place of the token, and the roster finds its rows by comparing
// digests, so both routes must go through this one function. Changing the hash or its encoding
// would leave rows already stored unmatched until their mailboxes report again.
std::string token_digest(const std::string& token) { return util::hex_encode(sha256(token)); }

}  // namespace

void add_account_routes(httplib::Server& server, ServerContext& context) {
  server.Post(
      "/api/v1/account/desktop/heartbeat",
      guarded([&context](const httplib::Request& request, httplib::Response& response) {
        // The token is checked before the body is read, so a bad token with a malformed body is
        // answered 401, not 400.
        const std::string token = require_token(request, context.store);
        const Json body = body_object(request);
        const std::string mailbox = util::trim_ascii(required_text(body, "mailbox"));
        if (mailbox.find('@') == std::string::npos)
          throw ApiError(400, "\"mailbox\" must be an email address.");
        const std::string status = optional_text(body, "status", "ok");
        std::string version = optional_text(body, "app_version");
        if (version.size() > 64) version.resize(64);
        const std::string now = util::format_utc_z(util::system_clock().now());
        // This row is the public part and becomes the reply. The version and the token digest go
        // only into the stored copy below, so the caller never gets the digest back.
        Json row{{"mailbox", mailbox}, {"mode", "desktop"}, {"status", status}, {"last_seen", now}};
        context.store.modify([&](Json& state) {
          Json stored = row;
          stored["app_version"] = version;
          stored["token_sha256"] = token_digest(token);
          object_member(state, "heartbeats")[util::ascii_lower(mailbox)] = stored;
        });
        // Set after the stored copy was taken, so "ok" appears in the reply and not in the state.
        row["ok"] = true;
        send_json(response, 200, row);
      }));

  server.Get("/api/v1/account/desktop/roster",
             guarded([&context](const httplib::Request& request, httplib::Response& response) {
               const std::string digest = token_digest(require_token(request, context.store));
               Json state = context.store.load();
               // Starting from an explicit array makes the answer an empty list, not null, when no
               // heartbeat matches.
               Json rows = Json::array();
               // Each token sees the mailboxes that reported with it, nobody else's.
               if (auto it = state.find("heartbeats"); it != state.end() && it->is_object()) {
                 for (const auto& item : it->items()) {
                   const Json& entry = item.value();
                   if (text_member(entry, "token_sha256") != digest) continue;
                   rows.push_back(Json{{"mailbox", text_member(entry, "mailbox")},
                                       {"mode", entry.value("mode", Json())},
                                       {"status", entry.value("status", Json())},
                                       {"last_seen", entry.value("last_seen", Json())}});
                 }
               }
               send_json(response, 200, Json{{"mailboxes", rows}});
             }));

  server.Post("/api/v1/feedback",
              guarded([&context](const httplib::Request& request, httplib::Response& response) {
                Json body;
                // Caught here rather than left to guarded, whose error object holds only "error";
                // this reply also carries "accepted" and "mailed".
                try {
                  body = body_object(request);
                } catch (const ApiError& e) {
                  send_json(response, e.status,
                            Json{{"accepted", false}, {"mailed", false}, {"error", e.what()}});
                  return;
                }
                // A missing or null type takes the fallback here, while a blank one such as "  "
                // trims to nothing and is replaced when the line is built. " Bug " is kept as
                // "bug".
                const std::string kind =
                    util::ascii_lower(util::trim_ascii(optional_text(body, "type", "feedback")));
                const std::string content = util::trim_ascii(optional_text(body, "content"));
                if (content.empty()) {
                  send_json(response, 400,
                            Json{{"accepted", false},
                                 {"mailed", false},
                                 {"error", "Please write something first."}});
                  return;
                }
                // Nothing is mailed from here; the note is kept in the data folder for whoever runs
                // this.
                Json line{{"received_at", util::format_utc_z(util::system_clock().now())},
                          {"type", kind.empty() ? "feedback" : kind},
                          {"subject", util::trim_ascii(optional_text(body, "subject"))},
                          {"reply_to", util::trim_ascii(optional_text(body, "reply_to"))},
                          {"content", content}};
                // The append comes before the reply, so if it throws, guarded sends an error and
                // the sender is not told the note was accepted.
                context.store.append("feedback.jsonl", util::dump_line(line));
                send_json(response, 200, Json{{"accepted", true}, {"mailed", false}});
              }));
}

}  // namespace orvane::standin
