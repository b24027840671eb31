#include "agent/graph_source.hpp"

#include "agent/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/json_text.hpp"

#include <utility>

namespace orvane::agent {
namespace {

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A row member as text: strings as they are, a missing or null value as "", anything else in
// its JSON form (Graph sends strings; this only keeps an odd row from ending the poll).
std::string member_text(const util::Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

struct ListedRow {
  std::string id;
  std::string received;
  std::string subject;
};

std::vector<ListedRow> parse_listing(const std::string& body) {
  const util::Json answer = util::parse_json(body);
  if (!answer.is_object()) throw util::JsonTextError("Graph listing is not a JSON object");
  std::vector<ListedRow> rows;
  const auto value = answer.find("value");
  if (value == answer.end() || value->is_null()) return rows;
  if (!value->is_array()) throw util::JsonTextError("Graph listing \"value\" is not a list");
  for (const util::Json& row : *value) {
    if (!row.is_object()) continue;
    rows.push_back({member_text(row, "id"), member_text(row, "receivedDateTime"), member_text(row, "subject")});
  }
  return rows;
}

}  // namespace

std::string http_reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

GraphSource::GraphSource(std::string token, std::string folder, std::string user, GraphHttp http)
    : token_(std::move(token)),
      folder_(trim(folder).empty() ? "inbox" : std::move(folder)),
      user_(trim(user).empty() ? "me" : std::move(user)),
      http_(http ? std::move(http) : GraphHttp(util::http_request)) {}

std::string GraphSource::cursor_name() const { return "graph:" + user_ + ":" + folder_; }

std::string GraphSource::mailbox_root() const {
  const std::string user = trim(user_);
  if (user == "me") return "/me";
  // "/" stays as it is; "@" and everything else outside the unreserved set is escaped.
  return "/users/" + util::percent_encode(user, "/");
}

std::string GraphSource::listing_url(std::string_view cursor) const {
  std::vector<std::pair<std::string, std::string>> query{
      {"$select", "id,internetMessageId,receivedDateTime,subject"},
      {"$orderby", "receivedDateTime asc"},
      {"$top", std::to_string(GRAPH_PAGE_SIZE)},
  };
  if (!cursor.empty()) query.emplace_back("$filter", "receivedDateTime gt " + std::string(cursor));
  return services::graph_base_url() + mailbox_root() + "/mailFolders/" + util::percent_encode(folder_, "/") +
         "/messages?" + util::form_encode(query);
}

std::string GraphSource::download_url(std::string_view message_id) const {
  // An id is one path segment: a "/" in it must not reach another resource.
  return services::graph_base_url() + mailbox_root() + "/messages/" + util::percent_encode(message_id, "") +
         "/$value";
}

std::vector<FetchedMail> GraphSource::poll(SeenStore& seen) {
  const std::string name = cursor_name();
  const std::string cursor = seen.cursor(name);

  util::HttpRequest listing;
  listing.method = "GET";
  listing.url = listing_url(cursor);
  listing.headers = {{"Authorization", "Bearer " + token_}, {"Accept", "application/json"}};
  listing.timeout = GRAPH_LISTING_TIMEOUT;
  const util::HttpResponse listed = http_(listing);
  if (listed.status >= 400) {
    throw GraphHttpError("Graph HTTP " + std::to_string(listed.status), listed.status,
                         http_reason_phrase(listed.status));
  }

  std::vector<FetchedMail> batch;
  std::string newest = cursor;
  for (const ListedRow& row : parse_listing(listed.body)) {
    // Rows come oldest first, so the last listed time ends as the cursor, also for rows that
    // were seen before or come back empty.
    if (!row.received.empty()) newest = row.received;
    const std::string key = name + ":" + row.id;
    if (row.id.empty() || seen.has(key)) continue;
    // The first poll only marks where "new" begins: mail already in the folder is left alone.
    if (cursor.empty()) continue;

    util::HttpRequest download;
    download.method = "GET";
    download.url = download_url(row.id);
    download.headers = {{"Authorization", "Bearer " + token_}};
    download.timeout = GRAPH_DOWNLOAD_TIMEOUT;
    util::HttpResponse message = http_(download);
    if (message.status >= 400) {
      const std::string reason = http_reason_phrase(message.status);
      throw GraphHttpError("Graph message download failed: HTTP " + std::to_string(message.status) +
                               (reason.empty() ? "" : " " + reason),
                           message.status, reason);
    }
    if (message.body.empty()) continue;
    batch.push_back({key, std::move(message.body), row.subject});
  }

  if (!newest.empty()) seen.set_cursor(name, newest);
  return batch;
}

}  // namespace orvane::agent
