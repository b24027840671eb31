// The Graph source and the Graph forward signed in with a TokenSource: a loopback Graph that
// accepts only the bearer tokens the stand-in (playing Microsoft) calls active, as real Graph
// does. A token ended early is renewed once on the 401 and the call made again; a revoked
// sign-in reads and sends nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "agent/autoseal/seal.hpp"
#include "agent/oauth/sign_in.hpp"
#include "agent/oauth/token_source.hpp"
#include "agent/util/encoding.hpp"
#include "agent/watch/graph_source.hpp"
#include "support/env_guard.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_browser.hpp"

namespace orvane::agent::oauth {
namespace {

using namespace std::chrono_literals;

// Microsoft Graph as far as the source and the forward use it.
class IntrospectingGraph {
 public:
  // Returns only once the loopback server is running, so base_url() can be used at once.
  explicit IntrospectingGraph(int standin_port) : standin_port_(standin_port) {
    // The mailbox is always empty: a poll here shows whether the token was taken, not how mail is
    // read.
    server_.Get(R"(/v1\.0/me/mailFolders/inbox/messages)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (!authorized(req, res)) return;
                  res.set_content(R"({"value":[]})", "application/json");
                });
    server_.Post("/v1.0/me/sendMail", [this](const httplib::Request& req, httplib::Response& res) {
      // authorized() locks mutex_ itself, and std::mutex is not recursive, so it must run before
      // the lock below. A refused letter never reaches sent_.
      if (!authorized(req, res)) return;
      std::lock_guard lock(mutex_);
      // The body arrives as base64 of the whole letter; the decoded form is kept.
      sent_.push_back(util::base64_decode(req.body));
      res.status = 202;
    });
    // Binding before the thread starts lets the system choose a free port and has port_ written
    // before any handler can run.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() makes listen_after_bind() return, so the join can end. Destroying a thread that is
  // still joinable would terminate the test program.
  ~IntrospectingGraph() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1.0"; }
  int refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  bool authorized(const httplib::Request& req, httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    httplib::Client standin("127.0.0.1", standin_port_);
    auto answer =
        standin.Post("/oauth/introspect", util::form_encode({{"token", header.substr(7)}}),
                     "application/x-www-form-urlencoded");
    if (header.starts_with("Bearer ") && answer &&
        util::Json::parse(answer->body).value("active", false))
      return true;
    std::lock_guard lock(mutex_);
    ++refused_;
    res.status = 401;
    res.set_content(R"({"error":{"code":"InvalidAuthenticationToken"}})", "application/json");
    return false;
  }

  int standin_port_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards refused_ and sent_, which the server's threads write while the test thread reads them.
  std::mutex mutex_;
  int refused_ = 0;
  std::vector<std::string> sent_;
};

TEST(GraphSignIn, SourceAndForwardRenewOnceOnA401AndStopAtARevokedSignIn) {
  StandinProcess standin{StandinOptions{.quiet = true}};
  IntrospectingGraph graph(standin.port());
  EnvGuard env;
  // Must be set before make_provider, which takes the login address from the environment.
  env.set("ORVANE_MICROSOFT_LOGIN_URL", standin.base_url());
  env.set("ORVANE_GRAPH_URL", graph.base_url());
  const Provider provider = make_provider({.kind = ProviderKind::microsoft,
                                           .use = TokenUse::graph,
                                           .tenant = "",
                                           .client_id = "orvane-test-client",
                                           .client_secret = ""});
  const auto admin = [&](const std::string& what) {
    httplib::Client client("127.0.0.1", standin.port());
    auto answer = what == "stats" ? client.Get("/oauth/admin/stats")
                                  : client.Post("/oauth/admin/" + what, "",
                                                "application/x-www-form-urlencoded");
    return answer ? util::Json::parse(answer->body) : util::Json();
  };

  const TokenSet signed_in =
      sign_in_with_browser(provider, BrowserSignIn{.open_browser = open_in_test_browser,
                                                   .login_hint = "ap@corp.example",
                                                   .limit = 20s,
                                                   .cancel = nullptr});
  // Plays the saved sign-in. Both lambdas below hold it by reference, and save replaces it, so it
  // is the newest refresh token that gets revoked later.
  std::string stored = signed_in.refresh_token;
  auto tokens = std::make_shared<TokenSource>(
      provider, RefreshTokenStore{.load = [&] { return stored; },
                                  .save = [&](const std::string& t) { stored = t; }});
  TempDir dir;
  SeenStore seen(dir.path() / "seen.json");
  GraphSource source("", "inbox", "me");
  source.use_token_source(tokens);
  // Source and forwarder share one TokenSource, so a renewal made for one also serves the other.
  agent::GraphForwarder forwarder(tokens);
  const std::string letter =
      "From: ap@corp.example\r\nTo: v@vendor.example\r\nSubject: t\r\n\r\nx\r\n";

  EXPECT_TRUE(source.poll(seen).empty());
  forwarder.forward(letter, "ap@corp.example", {"v@vendor.example"});
  EXPECT_EQ(graph.refused(), 0);

  // Ended early at the provider: each call meets one 401, and one renewal serves both.
  const int grants = admin("stats")["refresh_grants"].get<int>();
  // The TokenSource is not told: it still holds its access token as good and learns otherwise only
  // from the 401.
  admin("expire");
  EXPECT_NO_THROW(source.poll(seen));
  forwarder.forward(letter, "ap@corp.example", {"v@vendor.example"});
  // The poll meets the 401 and renews; the forward then starts with the new token, so the count is
  // 1, not 2.
  EXPECT_EQ(graph.refused(), 1);
  EXPECT_EQ(admin("stats")["refresh_grants"].get<int>(), grants + 1);
  EXPECT_EQ(graph.sent().size(), 2u);

  // Revoked: nothing read, nothing sent, and no call to Graph with a dead token.
  {
    httplib::Client client("127.0.0.1", standin.port());
    ASSERT_TRUE(client.Post("/revoke", util::form_encode({{"token", stored}}),
                            "application/x-www-form-urlencoded"));
  }
  // Ending the access token too forces a renewal, which the revoked sign-in cannot give.
  admin("expire");
  EXPECT_THROW(source.poll(seen), SignInNeeded);
  EXPECT_THROW(forwarder.forward(letter, "ap@corp.example", {"v@vendor.example"}), SignInNeeded);
  EXPECT_EQ(graph.sent().size(), 2u);
  // One refusal from the early expiry plus one from the poll just above makes 2; the forward fails
  // before it reaches Graph.
  EXPECT_EQ(graph.refused(), 2) << "one 401 for the ended token, then no more calls";
}

}  // namespace
}  // namespace orvane::agent::oauth
