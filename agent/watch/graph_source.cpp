#include "agent/watch/graph_source.hpp"

#include <algorithm>
#include <utility>

#include "agent/settings/services.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace {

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
  util::Json answer;
  try {
    answer = util::parse_json(body);
  } catch (const util::JsonTextError& error) {
    throw GraphAnswerError(std::string("Graph listing is not JSON: ") + error.what());
  }
  if (!answer.is_object()) throw GraphAnswerError("Graph listing is not a JSON object");
  std::vector<ListedRow> rows;
  const auto value = answer.find("value");
  if (value == answer.end() || value->is_null()) return rows;
  if (!value->is_array()) throw GraphAnswerError("Graph listing \"value\" is not a list");
  for (const util::Json& row : *value) {
    if (!row.is_object()) continue;
    rows.push_back({member_text(row, "id"), member_text(row, "receivedDateTime"),
                    member_text(row, "subject")});
  }
  return rows;
}

}  // namespace

GraphSource::GraphSource(std::string token, std::string folder, std::string user, GraphHttp http)
    : token_(std::move(token)),
      folder_(util::trim_ascii(folder).empty() ? "inbox" : std::move(folder)),
      user_(util::trim_ascii(user).empty() ? "me" : std::move(user)),
      http_(http ? std::move(http) : GraphHttp(util::http_request)) {}

std::string GraphSource::cursor_name() const { return "graph:" + user_ + ":" + folder_; }

std::string GraphSource::mailbox_root() const {
  const std::string user = util::trim_ascii(user_);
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
  if (!cursor.empty()) query.emplace_back("$filter", "receivedDateTime ge " + std::string(cursor));
  return services::graph_base_url() + mailbox_root() + "/mailFolders/" +
         util::percent_encode(folder_, "/") + "/messages?" + util::form_encode(query);
}

std::string GraphSource::download_url(std::string_view message_id) const {
  // An id is one path segment: a "/" in it must not reach another resource.
  return services::graph_base_url() + mailbox_root() + "/messages/" +
         util::percent_encode(message_id, "") + "/$value";
}

util::HttpResponse GraphSource::send_authorized(util::HttpRequest request) {
  const std::string token = tokens_ ? tokens_->access_token() : token_;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  util::HttpResponse response = http_(request);
  if (response.status != 401 || !tokens_) return response;
  // Graph ended the token before its time (revoked sessions, a changed password): one renewal,
  // shared with every other user of the sign-in, then one more try.
  request.headers.back().second = "Bearer " + tokens_->renew_after_rejection(token);
  return http_(request);
}

util::HttpResponse GraphSource::list(std::string url) {
  util::HttpRequest listing;
  listing.method = "GET";
  listing.url = std::move(url);
  listing.headers = {{"Accept", "application/json"}};
  listing.timeout = GRAPH_LISTING_TIMEOUT;
  util::HttpResponse listed = send_authorized(std::move(listing));
  if (listed.status >= 400) {
    throw GraphHttpError("Graph HTTP " + std::to_string(listed.status), listed.status,
                         util::http_reason_phrase(listed.status));
  }
  return listed;
}

void GraphSource::check_access() {
  list(services::graph_base_url() + mailbox_root() + "/mailFolders/" +
       util::percent_encode(folder_, "/") + "/messages?" +
       util::form_encode({{"$select", "id"}, {"$top", "1"}}));
}

std::vector<FetchedMail> GraphSource::poll(SeenStore& seen) {
  const std::string name = cursor_name();
  std::string cursor = seen.cursor(name);
  if (const std::string lost = seen.cursor(FRESH_START_CURSOR); cursor.empty() && !lost.empty()) {
    // The store was lost with nothing left of this folder's place: the mail received since a
    // day before the watch last recorded anything is listed (the keys recovered pass over what
    // they prove handled), instead of a starting point that passes over unchecked mail.
    const std::string seconds = lost.substr(0, lost.find('.'));
    if (!seconds.empty() && seconds.size() < 13 &&
        std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; }))
      cursor = util::format_utc_z(util::from_unix_seconds(std::stoll(seconds) - 24 * 60 * 60));
  }

  const util::HttpResponse listed = list(cursor.empty() ? baseline_url() : listing_url(cursor));
  const std::vector<ListedRow> rows = parse_listing(listed.body);

  if (cursor.empty()) {
    // The first poll only marks where "new" begins, at the newest message of the folder (the
    // baseline listing is newest first): mail already there is left alone, however much of it
    // there is. The messages of that newest second are marked handled too, since later
    // listings start at the cursor's second.
    std::string newest;
    for (const ListedRow& row : rows) {
      if (row.received.empty()) continue;
      if (newest.empty()) newest = row.received;
      if (row.received == newest && !row.id.empty()) seen.add(name + ":" + row.id);
    }
    // An empty folder starts at the beginning of time: whatever arrives in it is new, and the
    // first message is checked instead of becoming the next poll's starting point.
    seen.set_cursor(name, newest.empty() ? std::string(GRAPH_EMPTY_FOLDER_START) : newest);
    return {};
  }

  std::vector<FetchedMail> batch;
  for (const ListedRow& row : rows) {
    const std::string key = name + ":" + row.id;
    if (row.id.empty()) continue;
    FetchedMail mail;
    mail.key = key;
    mail.subject = row.subject;
    // The cursor moves to a message's time only once the pass has handled it. The listing asks
    // for times from the cursor on (not only after it), so a message received in the same
    // second as the last handled one is still listed; the store's keys pass over the ones
    // handled already.
    mail.cursor_name = name;
    mail.cursor_value = row.received.empty() ? cursor : row.received;
    if (seen.has(key)) {
      mail.already_handled = true;
      batch.push_back(std::move(mail));
      continue;
    }

    util::HttpRequest download;
    download.method = "GET";
    download.url = download_url(row.id);
    download.timeout = GRAPH_DOWNLOAD_TIMEOUT;
    download.max_response_bytes = GRAPH_MAX_MESSAGE_BYTES;
    util::HttpResponse message;
    try {
      message = send_authorized(std::move(download));
    } catch (const util::HttpTooLarge&) {
      mail.not_checked = "too large to check (over the " +
                         std::to_string(GRAPH_MAX_MESSAGE_BYTES / (1024 * 1024)) + " MB limit)";
      batch.push_back(std::move(mail));
      continue;
    }
    if (message.status == 401 || message.status == 429 || message.status >= 500) {
      // The token or the service, not this message: the poll fails and is tried again whole.
      const std::string reason = util::http_reason_phrase(message.status);
      throw GraphHttpError("Graph message download failed: HTTP " + std::to_string(message.status) +
                               (reason.empty() ? "" : " " + reason),
                           message.status, reason);
    }
    if (message.status >= 400 || message.body.empty()) {
      if (seen.note_attempt(key) < GRAPH_FETCH_TRIES) break;  // tried again next pass
      mail.not_checked = "Microsoft Graph did not hand it over in " +
                         std::to_string(GRAPH_FETCH_TRIES) + " tries (HTTP " +
                         std::to_string(message.status) + ")";
      batch.push_back(std::move(mail));
      continue;
    }
    mail.raw = std::move(message.body);
    batch.push_back(std::move(mail));
  }
  return batch;
}

std::string GraphSource::baseline_url() const {
  const std::vector<std::pair<std::string, std::string>> query{
      {"$select", "id,receivedDateTime"},
      {"$orderby", "receivedDateTime desc"},
      {"$top", std::to_string(GRAPH_PAGE_SIZE)},
  };
  return services::graph_base_url() + mailbox_root() + "/mailFolders/" +
         util::percent_encode(folder_, "/") + "/messages?" + util::form_encode(query);
}

}  // namespace orvane::agent
