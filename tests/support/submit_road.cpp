/*
 * Builds the road a letter takes: from the client to the submit helper, which has it sealed and
 * passes it to the upstream, directly or through Postfix. start() brings the receiving servers up
 * first, since the helper's settings need their ports, and the helper last. After that send()
 * hands letters in, delivered() gives what arrived and sealed_exactly() compares the two. On the
 * way down the helper is shut down first and its open connections are waited for.
 */
#include "support/submit_road.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "agent/autoseal/seal.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/process.hpp"

namespace orvane::agent {

using namespace std::chrono_literals;

// Members are initialised in the order the class declares them, and this list relies on it: dir_
// and ca_ exist before the values made from their paths, and the environment is set before
// standin_ starts its child process.
SubmitRoad::SubmitRoad()
    : cert_(ca_.issue_server({"127.0.0.1", "localhost"})),
      trust_("ORVANE_CA_BUNDLE", ca_.ca_file().string()),
      no_graph_("ORVANE_GRAPH_URL", std::nullopt),
      home_("HOME", (dir_.path() / "home").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      state_("XDG_STATE_HOME", (dir_.path() / "xdg-state").string()),
      backend_("ORVANE_SECRET_BACKEND", "file") {}

void SubmitRoad::start(const std::string& token, std::vector<std::string> refuse,
                       const std::string& password, int drop_session_after,
                       std::size_t size_limit) {
  agent::SmtpUpstreamOptions options;
  options.drop_session_after = drop_session_after;
  options.size_limit = size_limit;
  options.tls = cert_;
  options.auth = agent::SmtpAuthMode::required;
  options.user = "alice@vendor.example";
  options.password = "app-password-1";
  // With Postfix in between, TLS, the login, the refusals and the size limit move to Postfix, and
  // upstream_ runs with default options. drop_session_after acts on the direct road alone.
  if (through_postfix_) {
    upstream_.emplace(agent::SmtpUpstreamOptions{});
    agent::PostfixRelayOptions relay;
    relay.next_hop_port = upstream_->port();
    relay.tls = cert_;
    relay.user = options.user;
    relay.password = options.password;
    relay.refuse_recipients = std::move(refuse);
    relay.size_limit = size_limit;
    postfix_.emplace(relay);
  } else {
    options.refuse_recipients = std::move(refuse);
    upstream_.emplace(options);
  }
  settings_.enabled = true;
  settings_.listen_port = 0;
  settings_.smtp_host = "127.0.0.1";
  // The helper talks to its nearest neighbour, so Postfix's port wins when there is one.
  settings_.smtp_port = postfix_ ? postfix_->port() : upstream_->port();
  settings_.smtp_user = "alice@vendor.example";
  settings_.password = password;
  settings_.base_url = seal_url_.empty() ? standin_.base_url() : seal_url_;
  settings_.token = token;
  // The default folder lies in dir_, so the helper's records outlive a restart() within one test.
  settings_.state_dir = state_dir_.empty() ? dir_.path() / "records" : state_dir_;
  settings_.graph_token = graph_token_;
  listeners_.emplace(start_submit_server(settings_));
  // listen_port was 0, so the port in use has to be asked of the running server.
  port_ = listeners_->servers().front()->port();
}

void SubmitRoad::TearDown() {
  // A test that never called start() has no helper, and served() would reach into an empty
  // optional.
  if (!listeners_) return;
  listeners_->shutdown();
  served();
}

void SubmitRoad::served() { EXPECT_TRUE(listeners_->wait_until_served(60s)); }

void SubmitRoad::restart() {
  listeners_->shutdown();
  served();
  listeners_.reset();
  // start() runs with its default arguments and replaces the servers too: messages the old
  // upstream recorded are gone, and refusals, limits or a password given earlier no longer apply.
  // Clients must read port_ again.
  start();
}

std::unique_ptr<RawSmtpClient> SubmitRoad::expect_wrong_upstream_password_refused() {
  listeners_->shutdown();
  listeners_.reset();
  postfix_.reset();
  upstream_.reset();
  // The upstream still expects "app-password-1", as this argument changes only what the helper
  // logs in with.
  start("sender-token-1", {}, "not-the-password");
  auto client = std::make_unique<RawSmtpClient>(port_);
  client->greet_and_login("alice@vendor.example", "not-the-password");
  client->send("MAIL FROM:<alice@vendor.example>\r\n");
  EXPECT_EQ(client->reply(60s),
            "554 5.7.8 Your mail server rejected Orvane SMTP password. Enter the account's "
            "password in Orvane and Save.\r\n");
  return client;
}

std::vector<ReceivedMessage> SubmitRoad::delivered(std::size_t count) {
  // count matters just on the Postfix road, where Postfix queues a message and relays it after the
  // helper has had its answer.
  if (!postfix_) return upstream_->received();
  EXPECT_TRUE(postfix_->wait_until_relayed(count, 60s)) << postfix_->log();
  std::vector<ReceivedMessage> messages = upstream_->received();
  for (ReceivedMessage& message : messages) {
    const std::string& bytes = message.bytes;
    const auto end = bytes.find("\r\nOrvane-Seal: ");
    const std::string received = bytes.substr(0, end);
    // Postfix's own line, saying the client logged in over TLS (ESMTPSA), and no other hop.
    EXPECT_TRUE(received.starts_with("Received: from ")) << bytes;
    EXPECT_NE(received.find("by relay.test (Postfix) with ESMTPSA id "), std::string::npos)
        << received;
    EXPECT_EQ(received.find("\r\nReceived:"), std::string::npos) << received;
    message.tls = received.find(" with ESMTPSA id ") != std::string::npos;
    // The 2 steps over the line break: with end at 180 the message starts at 182, on the "O" of
    // the seal header. Without a seal the bytes stay whole, so a later check can show them.
    if (end != std::string::npos) message.bytes = bytes.substr(end + 2);
  }
  return messages;
}

// Gives empty text when no log has been written. start() fills settings_.state_dir, so call it
// first.
std::string SubmitRoad::relay_log() const {
  return util::read_file_if_exists(settings_.state_dir / "smtp-relay.log").value_or("");
}

std::string SubmitRoad::send(const std::string& mode, const std::string& letter,
                             const std::string& to, const std::vector<std::string>& bcc) {
  // The counter gives each letter a file of its own, so an earlier one stays in dir_ for a look
  // after a failure.
  const auto file = dir_.path() / ("letter-" + std::to_string(++sent_) + ".eml");
  util::write_file_atomic(file, letter);
  std::vector<std::string> argv{"/usr/bin/python3",
                                ORVANE_TEST_FIXTURES "/smtp/smtplib_client.py",
                                std::to_string(port_),
                                mode,
                                file.string(),
                                "alice@vendor.example",
                                to,
                                "alice@vendor.example",
                                login_password_};
  argv.insert(argv.end(), bcc.begin(), bcc.end());
  util::ProcessOptions options;
  options.capture_output = true;
  options.time_limit = 90s;
  const auto result = util::run_process(argv, options);
  // A failed run gives text such as "exit 1: " and the client's errors, so a test comparing the
  // output shows the cause.
  return result.exit_code == 0 ? result.output
                               : "exit " + std::to_string(result.exit_code) + ": " + result.errors;
}

// Asks standin_ even when seal_url_ named another service. The HTTP status is not looked at, so a
// JSON error body comes back as the verdict.
util::Json SubmitRoad::verify(const std::string& sealed) {
  util::HttpRequest request;
  request.method = "POST";
  request.url = standin_.base_url() + "/api/v1/email/verify";
  request.headers = {{"Content-Type", "application/json"}, {"X-Orvane-Ack", std::string(ACK)}};
  request.body = util::dump_line(util::Json{{"eml", util::base64_encode(sealed)}});
  return util::parse_json(util::http_request(request).body);
}

::testing::AssertionResult SubmitRoad::sealed_exactly(const std::string& letter,
                                                      const std::string& delivered) {
  if (!delivered.starts_with("Orvane-Seal: v=1;"))
    return ::testing::AssertionFailure() << "no seal in front:\n" << delivered;
  // The size test comes first so the offset cannot wrap: a 400-byte letter in a 700-byte delivery
  // is compared from byte 300.
  if (delivered.size() <= letter.size() ||
      delivered.compare(delivered.size() - letter.size(), letter.size(), letter) != 0)
    return ::testing::AssertionFailure() << "the letter arrived changed:\n"
                                         << delivered << "\nwritten:\n"
                                         << letter;
  // The start and the end can both match with something extra between them, so the whole is
  // checked against the letter too.
  if (!is_seal_of(letter, delivered))
    return ::testing::AssertionFailure() << "more than the seal in front:\n" << delivered;
  const util::Json verdict = verify(delivered);
  if (verdict.value("signature", "") != "VALID")
    return ::testing::AssertionFailure() << "the seal does not verify: " << verdict.dump();
  return ::testing::AssertionSuccess();
}

}  // namespace orvane::agent
