// The Microsoft Graph watch source: one mail folder of a Microsoft 365 mailbox, read-only, with
// an access token the user already granted (we never sign in by ourselves). Each poll lists the
// folder's messages received after the cursor and downloads each new one as its MIME source.
// Nothing in the mailbox is changed, moved or flagged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/oauth/token_source.hpp"
#include "agent/util/http.hpp"
#include "agent/watch/error.hpp"
#include "agent/watch/fetched_mail.hpp"
#include "agent/watch/seen.hpp"

namespace orvane::agent {

// Graph answered with an HTTP error status. The listing's text is "Graph HTTP <status>" (a 401
// there means the token expired, which the watch pass turns into the login notice); a
// download's text carries the status and its reason phrase.
struct GraphHttpError : WatchError {
  GraphHttpError(const std::string& message, long status_code, std::string reason_phrase)
      : WatchError(message), status(status_code), reason(std::move(reason_phrase)) {}
  long status;
  std::string reason;
};

// Graph answered a listing with a success status but not with a listing (not JSON, or not of
// the listing's shape).
struct GraphAnswerError : WatchError {
  using WatchError::WatchError;
};

// How the source reaches Graph; util::http_request unless a test records the requests.
using GraphHttp = std::function<util::HttpResponse(const util::HttpRequest&)>;

inline constexpr std::chrono::seconds GRAPH_LISTING_TIMEOUT{30};
inline constexpr std::chrono::seconds GRAPH_DOWNLOAD_TIMEOUT{45};
inline constexpr int GRAPH_PAGE_SIZE = 25;
// The cursor of a folder that was empty at its first poll: every message after it is new.
inline constexpr const char* GRAPH_EMPTY_FOLDER_START = "1970-01-01T00:00:00Z";
// A message Graph will not hand over is tried in this many passes, then reported.
inline constexpr int GRAPH_FETCH_TRIES = 3;
// A message larger than this is not downloaded whole but reported as too large to check.
inline constexpr std::size_t GRAPH_MAX_MESSAGE_BYTES = 50u * 1024 * 1024;

class GraphSource {
 public:
  // `user` "me" (or empty) is the signed-in user, anything else a mailbox address; an empty
  // `folder` is the inbox.
  GraphSource(std::string token, std::string folder = "inbox", std::string user = "me",
              GraphHttp http = util::http_request);

  // Takes each access token from `tokens` (renewed before it ends, and once more when Graph
  // answers 401) instead of the fixed token given above. A lost sign-in throws
  // oauth::SignInNeeded from poll.
  void use_token_source(std::shared_ptr<oauth::TokenSource> tokens) { tokens_ = std::move(tokens); }

  // "graph:" user ":" folder
  std::string cursor_name() const;

  // New messages, oldest received first, at most GRAPH_PAGE_SIZE, each carrying the cursor
  // value the pass stores once it handled the message. The first poll of a folder only takes
  // the newest message's time as its starting point. A message Graph does not hand over is
  // tried again in later passes, then comes back marked not_checked.
  std::vector<FetchedMail> poll(SeenStore& seen);

  // One light listing of the folder (the newest message's id), nothing recorded: that the token
  // is taken and the folder can be read. Throws GraphHttpError for an error status, what the
  // token source throws for a lost sign-in, and util::HttpError when Graph cannot be reached.
  void check_access();

  // The request URLs, exposed for tests.
  std::string listing_url(std::string_view cursor) const;
  std::string baseline_url() const;
  std::string download_url(std::string_view message_id) const;

  const std::string& token() const { return token_; }
  const std::string& folder() const { return folder_; }
  const std::string& user() const { return user_; }

 private:
  std::string mailbox_root() const;
  // Sends `request` with the bearer token; with a token source, a 401 renews once and sends again.
  util::HttpResponse send_authorized(util::HttpRequest request);
  // A GET of a folder listing; an error status throws GraphHttpError ("Graph HTTP <status>").
  util::HttpResponse list(std::string url);

  std::string token_;
  std::shared_ptr<oauth::TokenSource> tokens_;
  std::string folder_;
  std::string user_;
  GraphHttp http_;
};

}  // namespace orvane::agent
