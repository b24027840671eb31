// The Graph source against a local HTTPS fake of Microsoft Graph (a private test CA trusted
// through ORVANE_CA_BUNDLE) that keeps a folder of messages and records every request it gets.
#include "agent/watch/graph_source.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/http.hpp"
#include "agent/watch/seen.hpp"
#include "agent/watch/sent_check.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

// Polls a mail source against an in-process HTTPS server and checks what it asked for, what mail
// it returned and what cursor it left in the store. Tests fill the fake with messages, poll
// through the real HTTPS client and then read back the recorded requests. A first poll normally
// stores only a starting point; later polls list from the cursor and download each new message.
// Polling does not move an existing cursor: each returned mail carries the value to store once it
// is handled. Handlers run on server threads, so the fake's messages, settings and request log
// share one mutex.
struct Seen {
  std::string target;  // path and query exactly as sent
  std::string authorization;
  std::string accept;
};

// The received times all use one fixed-width UTC form, so comparing them as text also orders them
// by time; the fake's filter and sort depend on that. The mime text is the whole body of a
// download, and leaving it empty produces a 200 answer with nothing in it.
struct GraphMessage {
  std::string id;
  std::string received;
  std::string subject;
  std::string mime;
};

// A mail folder served the way Graph serves it: $filter on receivedDateTime, oldest first,
// $top rows; downloads by id. Any mailbox root answers from the same folder.
class FakeGraph {
 public:
  // Binding happens before the thread starts, so the port is known to base_url() as soon as the
  // constructor returns. The wait at the end keeps a test from polling, or the destructor from
  // calling stop(), before the server is running.
  explicit FakeGraph(const CertFiles& cert)
      : server_(cert.cert_file.c_str(), cert.key_file.c_str()) {
    server_.Get(R"(/v1\.0/(me|users/[^/]+)/mailFolders/([^/]+)/messages)",
                [this](const httplib::Request& req, httplib::Response& res) { list(req, res); });
    server_.Get(
        R"(/v1\.0/(me|users/[^/]+)/messages/([^/]+)/\$value)",
        [this](const httplib::Request& req, httplib::Response& res) { download(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind() return, which lets the join finish. Without the join,
  // destroying a thread that is still joinable would terminate the test program.
  ~FakeGraph() {
    server_.stop();
    thread_.join();
  }

  // The host is the one the fixture's certificate is issued for; a client that verifies host names
  // would refuse a different spelling such as localhost.
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/v1.0"; }

  void add(GraphMessage message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  // Stays in force for later listings until it is set again. A status other than 200 is sent with
  // the given body, or a stock JSON error if there is none; 200 with a body sends that body as
  // HTML; 200 without one goes back to listing the stored messages.
  void set_listing_answer(int status, std::string body = {}) {
    std::lock_guard lock(mutex_);
    listing_status_ = status;
    listing_body_ = std::move(body);
  }
  // Overrides the download of one id even though the message is stored and still listed; 200
  // removes the override, so the stored text is served again.
  void set_download_status(const std::string& id, int status) {
    std::lock_guard lock(mutex_);
    if (status == 200)
      download_status_.erase(id);
    else
      download_status_[id] = status;
  }
  // Hands back a copy made under the lock, so a test can walk through it while the server thread
  // is still able to append.
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  // The caller must already hold mutex_. Both handlers lock it first, and std::mutex cannot be
  // locked twice by one thread, so this must not lock it again.
  void record(const httplib::Request& req) {
    requests_.push_back(
        {req.target, req.get_header_value("Authorization"), req.get_header_value("Accept")});
  }

  void list(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Recorded before any answer is chosen, so refused and failing requests show up in requests()
    // too.
    record(req);
    if (listing_status_ != 200) {
      res.status = listing_status_;
      res.set_content(listing_body_.empty() ? R"({"error":{"code":"InvalidAuthenticationToken"}})"
                                            : listing_body_,
                      "application/json");
      return;
    }
    if (!listing_body_.empty()) {
      res.set_content(listing_body_, "text/html");
      return;
    }
    std::string after;
    // Tells "ge" from "gt": with "ge" a message received exactly at the given time is listed
    // again, with "gt" it is left out. Any other filter gets a 400, so a change in the query's
    // form cannot pass unnoticed.
    bool inclusive = false;
    if (req.has_param("$filter")) {
      const std::string filter = req.get_param_value("$filter");
      inclusive = filter.rfind("receivedDateTime ge ", 0) == 0;
      if (!inclusive && filter.rfind("receivedDateTime gt ", 0) != 0) {
        res.status = 400;
        return;
      }
      // Both accepted prefixes are 20 characters long (16 for the field name, a space, two for the
      // operator, a space), so the rest is the bare timestamp.
      after = filter.substr(20);
    }
    std::vector<GraphMessage> rows;
    for (const auto& m : messages_)
      if (after.empty() || m.received > after || (inclusive && m.received == after))
        rows.push_back(m);
    // Sorting comes before the cut to $top, so an ascending listing keeps the oldest rows and a
    // descending one the newest. Messages may therefore be added in any order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](auto& a, auto& b) { return a.received < b.received; });
    if (req.get_param_value("$orderby") == "receivedDateTime desc")
      std::reverse(rows.begin(), rows.end());
    // The request has to carry a numeric $top, as std::stoul throws on anything that does not
    // start with a number.
    const std::size_t top = std::stoul(req.get_param_value("$top"));
    if (rows.size() > top) rows.resize(top);
    util::Json value = util::Json::array();
    for (const auto& m : rows)
      value.push_back({{"id", m.id},
                       {"internetMessageId", "<" + m.id + "@x>"},
                       {"receivedDateTime", m.received},
                       {"subject", m.subject}});
    res.set_content(util::Json{{"value", value}}.dump(), "application/json");
  }

  void download(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    record(req);
    // The second group of the route is the message id; the first is the mailbox root. httplib
    // matches the decoded path, so a request for n3%3D finds the id "n3=", while the recorded
    // target keeps the escaped form.
    const std::string id = req.matches[2];
    if (auto it = download_status_.find(id); it != download_status_.end()) {
      res.status = it->second;
      return;
    }
    for (const auto& m : messages_) {
      if (m.id == id) {
        res.set_content(m.mime, "text/plain");
        return;
      }
    }
    res.status = 404;
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<GraphMessage> messages_;
  std::vector<Seen> requests_;
  int listing_status_ = 200;
  std::string listing_body_;
  std::map<std::string, int> download_status_;
};

// Newest first, so the first row alone gives the starting point however many messages the folder
// holds. Tests compare the whole target, so the parameter order and the escaping (%24 for $, + for
// a space) matter here.
const std::string kBaselineQuery =
    "?%24select=id%2CreceivedDateTime&%24orderby=receivedDateTime+desc&%24top=25";
// Oldest first, so that when more than 25 messages wait, the earliest come in the first batch and
// the cursor does not jump over the others. The $filter part is appended after this text.
const std::string kListingQuery =
    "?%24select=id%2CinternetMessageId%2CreceivedDateTime%2Csubject&%24orderby=receivedDateTime+"
    "asc&%24top=25";

std::string mime(const std::string& subject) {
  return "From: a@vendor.test\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n";
}

class GraphSourceTest : public ::testing::Test {
 protected:
  // The real HTTPS client, with each request's time limit noted on the way.
  GraphSource source(const std::string& user = "me") {
    // The callback captures the fixture, so limits from several sources in one test collect in the
    // same list, in request order.
    return GraphSource("tok-123", "inbox", user, [this](const util::HttpRequest& request) {
      timeouts_.push_back(request.timeout);
      return util::http_request(request);
    });
  }

  // Declaration order matters from here on: the certificate needs the CA, the fake needs the
  // certificate, the URL variable needs the fake's port, and the store needs the directory.
  // Destruction runs the other way, so the variables are restored before the things they point at
  // are gone.
  TestCertificateAuthority ca_;
  CertFiles cert_ = ca_.issue_server({"127.0.0.1"});
  ScopedEnv bundle_{"ORVANE_CA_BUNDLE", ca_.ca_file().string()};
  FakeGraph graph_{cert_};
  ScopedEnv graph_url_{"ORVANE_GRAPH_URL", graph_.base_url()};
  TempDir dir_;
  SeenStore seen_{dir_.path() / "seen.json"};
  std::vector<std::chrono::milliseconds> timeouts_;
};

// Keeps the batch's order but leaves out rows flagged as already handled, such as the message
// sitting at the cursor's own second, which the "ge" filter lists again.
std::vector<std::string> keys_of(const std::vector<FetchedMail>& batch) {
  std::vector<std::string> keys;
  for (const auto& mail : batch) {
    if (!mail.already_handled) keys.push_back(mail.key);
  }
  return keys;
}

TEST_F(GraphSourceTest, FirstPollTakesTheNewestAsStartThenLaterPollsFetchNewerMailOldestFirst) {
  // Added newest first, so the cursor can only come out as 10:00 if it is chosen by time and not
  // by insertion order.
  graph_.add({"old-2", "2024-05-01T10:00:00Z", "Old two", mime("Old two")});
  graph_.add({"old-1", "2024-05-01T09:00:00Z", "Old one", mime("Old one")});
  GraphSource src = source();

  EXPECT_TRUE(src.poll(seen_).empty());
  auto first = graph_.requests();
  ASSERT_EQ(first.size(), 1u) << "the first poll downloads nothing";
  EXPECT_EQ(first[0].target, "/v1.0/me/mailFolders/inbox/messages" + kBaselineQuery);
  EXPECT_EQ(first[0].authorization, "Bearer tok-123");
  EXPECT_EQ(first[0].accept, "application/json");
  EXPECT_EQ(seen_.cursor("graph:me:inbox"), "2024-05-01T10:00:00Z");
  // The cursor is on disk, not only in memory.
  EXPECT_EQ(SeenStore(dir_.path() / "seen.json").cursor("graph:me:inbox"), "2024-05-01T10:00:00Z");

  graph_.clear_requests();
  // Again out of order, and with an id that needs escaping: the key must keep "n3=" as it is,
  // while the download path carries n3%3D.
  graph_.add({"n3=", "2024-05-01T12:00:00Z", "Third", mime("Third")});
  graph_.add({"n1", "2024-05-01T10:30:00Z", "First", mime("First")});
  graph_.add({"n2", "2024-05-01T11:00:00Z", "Second", mime("Second")});
  const auto batch = src.poll(seen_);

  // The listing starts at the cursor's second; the message there was the starting point.
  EXPECT_EQ(keys_of(batch), (std::vector<std::string>{"graph:me:inbox:n1", "graph:me:inbox:n2",
                                                      "graph:me:inbox:n3="}));
  // Four rows but only three new ones: old-2, received at the cursor's 10:00:00, comes back
  // flagged. It costs no download, which is why the second poll makes four requests, one listing
  // and three downloads.
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_TRUE(batch[0].already_handled);
  EXPECT_EQ(batch[1].raw, mime("First"));
  EXPECT_EQ(batch[3].subject, "Third");
  const auto second = graph_.requests();
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0].target, "/v1.0/me/mailFolders/inbox/messages" + kListingQuery +
                                  "&%24filter=receivedDateTime+ge+2024-05-01T10%3A00%3A00Z");
  EXPECT_EQ(second[1].target, "/v1.0/me/messages/n1/$value");
  EXPECT_EQ(second[3].target, "/v1.0/me/messages/n3%3D/$value");
  EXPECT_EQ(second[1].authorization, "Bearer tok-123");
  // The cursor moves only as the pass finishes each message.
  EXPECT_EQ(batch[3].cursor_name, "graph:me:inbox");
  EXPECT_EQ(batch[3].cursor_value, "2024-05-01T12:00:00Z");
  EXPECT_EQ(seen_.cursor("graph:me:inbox"), "2024-05-01T10:00:00Z");

  // 30 s for listings, 45 s for downloads.
  ASSERT_EQ(timeouts_.size(), 5u);
  // Index 0 is the first poll's query, 1 the second poll's listing, and 2 to 4 are the three
  // downloads.
  EXPECT_EQ(timeouts_[0], 30s);
  EXPECT_EQ(timeouts_[1], 30s);
  EXPECT_EQ(timeouts_[2], 45s);
}

// A folder empty when watching starts: its first message is new, not the next starting point.
TEST_F(GraphSourceTest, TheFirstMessageIntoAnEmptyFolderIsChecked) {
  GraphSource src = source();
  EXPECT_TRUE(src.poll(seen_).empty());
  // Even with no rows a cursor is stored, so the next poll lists from it instead of choosing a
  // starting point again and passing over the first message.
  EXPECT_EQ(seen_.cursor("graph:me:inbox"), GRAPH_EMPTY_FOLDER_START);

  graph_.add({"first", "2024-05-01T10:00:00Z", "First ever", mime("First ever")});
  EXPECT_EQ(keys_of(src.poll(seen_)), (std::vector<std::string>{"graph:me:inbox:first"}));
}

// A store lost with this folder's cursor: the mail received since a day before the watch last
// recorded anything is listed and checked, not passed over by a new starting point.
TEST_F(GraphSourceTest, AfterALostStoreTheMailSinceTheLastRecordIsChecked) {
  graph_.add({"long-ago", "2024-04-01T10:00:00Z", "Long ago", mime("Long ago")});
  graph_.add({"unpolled", "2024-05-01T10:00:00Z", "Unpolled", mime("Unpolled")});
  // 2024-05-01T12:00:00Z
  seen_.set_cursor(FRESH_START_CURSOR, "1714564800.500000000");
  EXPECT_EQ(keys_of(source().poll(seen_)), (std::vector<std::string>{"graph:me:inbox:unpolled"}));
  EXPECT_NE(graph_.requests().at(0).target.find("ge+2024-04-30T12%3A00%3A00Z"), std::string::npos);
}

TEST_F(GraphSourceTest, AFolderOfThreeHundredGivesNothingOldAndTheNextNewOne) {
  char when[32];
  for (int n = 0; n < 300; ++n) {
    // One message an hour from 1 April. The last, n = 299, falls on day 1 + 299/24 = 13, hour 299
    // % 24 = 11, minute 299 % 60 = 59, which is the cursor expected below. No two share a time, so
    // only that one is listed again.
    std::snprintf(when, sizeof when, "2024-04-%02dT%02d:%02d:00Z", 1 + n / 24, n % 24, n % 60);
    graph_.add({"old" + std::to_string(n), when, "Old", mime("Old")});
  }
  GraphSource src = source();
  EXPECT_TRUE(src.poll(seen_).empty());
  EXPECT_EQ(seen_.cursor("graph:me:inbox"), "2024-04-13T11:59:00Z");
  EXPECT_TRUE(keys_of(src.poll(seen_)).empty()) << "nothing old is offered";

  graph_.add({"new", "2024-05-01T09:00:00Z", "New", mime("New")});
  EXPECT_EQ(keys_of(src.poll(seen_)), (std::vector<std::string>{"graph:me:inbox:new"}));
}

TEST_F(GraphSourceTest, AMessageGraphWillNotHandOverIsTriedThenReported) {
  seen_.set_cursor("graph:me:inbox", "2024-05-01T08:00:00Z");
  graph_.add({"a", "2024-05-01T09:00:00Z", "A", mime("A")});
  graph_.add({"b", "2024-05-01T09:30:00Z", "B", mime("B")});
  graph_.add({"c", "2024-05-01T10:00:00Z", "C", ""});
  graph_.add({"d", "2024-05-01T10:30:00Z", "D", mime("D")});
  seen_.add("graph:me:inbox:b");

  // An empty download is not "nothing": c and what comes after it wait for the next pass.
  for (int pass = 1; pass < GRAPH_FETCH_TRIES; ++pass) {
    // A new source for each pass, so the count of failed tries has to survive outside the source
    // object. "a" returns every time because nothing here marks it done or moves the cursor.
    const auto batch = source().poll(seen_);
    EXPECT_EQ(keys_of(batch), (std::vector<std::string>{"graph:me:inbox:a"}));
  }
  // On the last permitted try c is handed over with a reason in place of its content, which also
  // lets d through. The reason ends in HTTP 200 because the download itself succeeded, only empty.
  const auto batch = source().poll(seen_);
  ASSERT_EQ(keys_of(batch),
            (std::vector<std::string>{"graph:me:inbox:a", "graph:me:inbox:c", "graph:me:inbox:d"}));
  // The assertion above has already shown that c is in the batch, so the iterator can be
  // dereferenced without a check against end().
  const auto c = std::find_if(batch.begin(), batch.end(),
                              [](const auto& m) { return m.key == "graph:me:inbox:c"; });
  EXPECT_EQ(c->not_checked, "Microsoft Graph did not hand it over in 3 tries (HTTP 200)");
  std::vector<std::string> targets;
  for (const auto& r : graph_.requests()) targets.push_back(r.target);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/v1.0/me/messages/b/$value"), 0)
      << "seen rows are not downloaded";
}

TEST_F(GraphSourceTest, MailboxAddressIsEscapedInThePathOnly) {
  const std::string user = "ap@example.com";
  // The cursor is stored under the plain address, and presetting it skips the starting-point
  // query: the poll makes just one listing and one download.
  seen_.set_cursor("graph:" + user + ":inbox", "2024-05-01T08:00:00Z");
  graph_.add({"m1", "2024-05-01T09:00:00Z", "Invoice", mime("Invoice")});

  const auto batch = source(user).poll(seen_);

  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].key, "graph:ap@example.com:inbox:m1");
  const auto requests = graph_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target.rfind("/v1.0/users/ap%40example.com/mailFolders/inbox/messages?", 0),
            0u)
      << requests[0].target;
  EXPECT_EQ(requests[1].target, "/v1.0/users/ap%40example.com/messages/m1/$value");
  EXPECT_EQ(batch[0].cursor_name, "graph:ap@example.com:inbox");
  EXPECT_EQ(batch[0].cursor_value, "2024-05-01T09:00:00Z");
}

TEST_F(GraphSourceTest, FailuresLeaveTheCursorWhereItWas) {
  const std::string start = "2024-05-01T08:00:00Z";
  graph_.add({"a", "2024-05-01T09:00:00Z", "A", mime("A")});
  graph_.add({"b", "2024-05-01T09:30:00Z", "B", mime("B")});
  GraphSource src = source();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected_text;
  };
  // The cases share one source and one fake, so each arrange step must undo what the previous one
  // left; the last resets the listing to 200 before making b's download fail. An empty
  // expected_text accepts any exception.
  const std::vector<Case> cases{
      {"expired token", [&] { graph_.set_listing_answer(401); }, "Graph HTTP 401"},
      {"server error", [&] { graph_.set_listing_answer(503); }, "Graph HTTP 503"},
      {"listing not JSON", [&] { graph_.set_listing_answer(200, "<html>sign in</html>"); }, ""},
      {"download refused after one succeeded",
       [&] {
         graph_.set_listing_answer(200);
         graph_.set_download_status("b", 500);
       },
       "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.set_cursor("graph:me:inbox", start);
    c.arrange();
    try {
      src.poll(seen_);
      ADD_FAILURE() << "poll did not fail";
    } catch (const std::exception& e) {
      if (!c.expected_text.empty()) {
        EXPECT_NE(std::string(e.what()).find(c.expected_text), std::string::npos) << e.what();
      }
      // Failures without an HTTP status, such as a listing that is not JSON, need not be this
      // type, so the status is checked only when the cast succeeds.
      if (auto* graph_error = dynamic_cast<const GraphHttpError*>(&e)) {
        EXPECT_GE(graph_error->status, 400);
      }
    }
    EXPECT_EQ(seen_.cursor("graph:me:inbox"), start);
  }

  // Once Graph answers again, the messages a failed poll had downloaded are listed again.
  graph_.set_download_status("b", 200);
  const auto batch = src.poll(seen_);
  // Just two rows, as no message was received at the cursor's 08:00:00 and there is none to be
  // listed again as handled.
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].key, "graph:me:inbox:a");
  EXPECT_EQ(batch[1].key, "graph:me:inbox:b");
}

// What really left: each configured mailbox's sentitems, read with a cursor of its own.
TEST_F(GraphSourceTest, TheSentFolderIsSentItemsWithItsOwnCursor) {
  ScopedEnv token{"ORVANE_TEST_GRAPH_SENT_TOKEN", "tok-123"};
  AgentConfig config;
  config.state_dir = dir_.path();
  // The settings hold the name of the environment variable, not the token; the requests checked
  // below must carry the variable's value. The blanks around the address have to be gone from the
  // folder's name and from the request path.
  config.graph = GraphSettings{"ORVANE_TEST_GRAPH_SENT_TOKEN", "inbox", {" ap@example.com "}};
  const std::vector<SentFolder> folders = sent_folders(config);
  ASSERT_EQ(folders.size(), 1u);
  const std::string name = "graph:ap@example.com:sentitems";
  EXPECT_EQ(folders[0].name, name);

  graph_.add({"s1", "2024-05-01T09:00:00Z", "Sent before", mime("Sent before")});
  EXPECT_TRUE(folders[0].poll(seen_).empty()) << "the first poll only marks the start";
  EXPECT_EQ(seen_.cursor(name), "2024-05-01T09:00:00Z");
  EXPECT_EQ(seen_.cursor("graph:ap@example.com:inbox"), "") << "the inbox's cursor is its own";

  graph_.add({"s2", "2024-05-01T10:00:00Z", "Sent later", mime("Sent later")});
  const auto batch = folders[0].poll(seen_);
  EXPECT_EQ(keys_of(batch), std::vector<std::string>{name + ":s2"});
  // The fake answers alike for any mailbox and folder, so only the recorded targets can show that
  // the sent folder of the right mailbox was read. Downloads go by message id without a folder,
  // hence the condition.
  for (const Seen& request : graph_.requests()) {
    if (request.target.find("/mailFolders/") != std::string::npos) {
      EXPECT_EQ(request.target.rfind("/v1.0/users/ap%40example.com/mailFolders/sentitems/", 0), 0u)
          << request.target;
    }
    EXPECT_EQ(request.authorization, "Bearer tok-123");
  }
}

// Needs no server, since it only looks at the names and URLs the source builds. A user of nothing
// but blanks becomes "me", and a slash inside an id is escaped so that it cannot split the path
// into another segment.
TEST(GraphSourceUnit, DefaultsAndEndpoint) {
  ScopedEnv graph_url{"ORVANE_GRAPH_URL", ""};
  GraphSource src("t", "", "  ");
  EXPECT_EQ(src.cursor_name(), "graph:me:inbox");
  EXPECT_EQ(src.listing_url("").rfind(
                "https://graph.microsoft.com/v1.0/me/mailFolders/inbox/messages?", 0),
            0u);
  EXPECT_EQ(src.download_url("a/b"), "https://graph.microsoft.com/v1.0/me/messages/a%2Fb/$value");
}

}  // namespace
}  // namespace orvane::agent
