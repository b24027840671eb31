// Sealing and forwarding against real peers: the orvane-standin seal service, a small local
// seal service that answers what a test tells it, an aiosmtpd upstream with STARTTLS and login
// (certificate from a private test CA trusted through ORVANE_CA_BUNDLE), and an HTTPS fake of
// Microsoft Graph's send-mail.
#include "agent/autoseal/seal.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/autoseal/activity.hpp"
#include "agent/autoseal/graph_send.hpp"
#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/autoseal/send_fork.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/text.hpp"
#include "support/bent_seal_service.hpp"
#include "support/env_guard.hpp"
#include "support/fake_graph_send.hpp"
#include "support/smtp_upstream.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
namespace util = agent::util;
using namespace std::chrono_literals;
using agent::SmtpAuthMode;
using agent::SmtpUpstream;
using agent::SmtpUpstreamOptions;
using util::Json;

using agent::ScopedEnv;

// A payment letter with lines that start with a full stop and a Message-ID with spaces around
// it, so forwarding has to dot-stuff and the records have to trim.
const std::string kLetter =
    "From: Alice Payables <alice@vendor.example>\r\n"
    "To: bob@buyer.example\r\n"
    "Subject: Invoice 4471\r\n"
    "Date: Mon, 02 Mar 2026 09:00:00 +0000\r\n"
    "Message-ID:  <4471@vendor.example> \r\n"
    "\r\n"
    "Please pay $1,250.00 to Payee: Acme Supply Co\r\n"
    ".hidden line that starts with a full stop\r\n"
    "..and one with two\r\n"
    "Thanks, Alice\r\n";

const std::string kPlain =
    "From: alice@vendor.example\r\n"
    "To: bob@buyer.example\r\n"
    "Subject: Lunch\r\n"
    "\r\n"
    "See you at noon.\r\n";

// A seal field of the form the seal service writes, for the test services' answers.
const std::string kFakeSeal =
    "Orvane-Seal: v=1; kid=k1; n=0f1e2d3c; t=1767225600;\r\n h=aGFzaA==;\r\n s=c2lnbmF0dXJl\r\n";

// Each line of desktop.log as JSON.
std::vector<Json> log_lines(const fs::path& state_dir) {
  std::vector<Json> lines;
  const auto text = util::read_file_if_exists(state_dir / "desktop.log");
  if (!text) return lines;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) lines.push_back(util::parse_json(text->substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

std::optional<Json> last_event(const fs::path& state_dir, const std::string& event) {
  std::optional<Json> found;
  for (auto& line : log_lines(state_dir))
    if (line.value("event", "") == event) found = line;
  return found;
}

// A seal service that answers every sign request with one status, body and content type, and
// keeps what it was sent.
class FakeSealService {
 public:
  struct Seen {
    std::string path;
    std::string authorization;
    std::string ack;
    std::string content_type;
    std::string body;
  };

  FakeSealService() {
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.path, req.get_header_value("Authorization"),
                       req.get_header_value("X-Orvane-Ack"), req.get_header_value("Content-Type"),
                       req.body});
      res.status = status_;
      res.set_content(body_, content_type_);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeSealService() {
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, std::string body, std::string content_type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
  std::vector<Seen> seen_;
};

class SealTest : public ::testing::Test {
 protected:
  SealTest()
      : cert_(ca_.issue_server({"127.0.0.1", "localhost"})),
        trust_("ORVANE_CA_BUNDLE", ca_.ca_file().string()),
        no_graph_override_("ORVANE_GRAPH_URL", std::nullopt) {}

  SubmitSettings settings(const std::string& base_url, const std::string& token) const {
    SubmitSettings s;
    s.base_url = base_url;
    s.token = token;
    s.state_dir = state_.path();
    return s;
  }

  SubmitSettings smtp_settings(const SmtpUpstream& upstream) const {
    SubmitSettings s;
    s.smtp_host = "127.0.0.1";
    s.smtp_port = upstream.port();
    s.smtp_user = "alice@vendor.example";
    s.password = "app-password-1";
    s.state_dir = state_.path();
    return s;
  }

  SmtpUpstreamOptions tls_upstream(SmtpAuthMode auth = SmtpAuthMode::required) const {
    SmtpUpstreamOptions options;
    options.tls = cert_;
    options.auth = auth;
    options.user = "alice@vendor.example";
    options.password = "app-password-1";
    return options;
  }

  agent::PilotMetrics metrics() const { return agent::load_metrics(state_.path()); }
  bool armed() const { return fs::exists(state_.path() / agent::OVERRIDE_NAME); }

  agent::TestCertificateAuthority ca_;
  agent::CertFiles cert_;
  ScopedEnv trust_;
  ScopedEnv no_graph_override_;
  agent::TempDir state_;
};

// The whole road: the stand-in stamps the letter, the records are written, and the upstream
// receives exactly the stamped bytes over STARTTLS after a login.
TEST_F(SealTest, SealedLetterReachesUpstreamByteForByte) {
  agent::StandinProcess standin;
  SmtpUpstream upstream(tls_upstream());
  agent::arm_unsigned_override(state_.path(), "seal service down for maintenance");

  const SealResult result =
      seal_or_original(kLetter, settings(standin.base_url() + "/", " sender-token-1 "));
  ASSERT_EQ(result.status, SealStatus::sealed);
  EXPECT_EQ(seal_status_text(result.status), "sealed");
  ASSERT_TRUE(result.bytes);
  const std::string& sealed = *result.bytes;
  // The seal service prepends its header and changes nothing else.
  ASSERT_EQ(sealed.rfind("Orvane-Seal: v=1;", 0), 0u) << sealed;
  EXPECT_EQ(sealed.substr(sealed.size() - kLetter.size()), kLetter);

  // Before the forward only the counts are written: nothing says yet that the letter went.
  EXPECT_EQ(metrics()["seal_attempt"], 1);
  EXPECT_EQ(metrics()["seal_ok"], 1);
  EXPECT_TRUE(agent::read_activity(state_.path()).empty());
  EXPECT_FALSE(fs::exists(state_.path() / agent::LAST_SEAL_NAME));

  SubmitSettings forward = smtp_settings(upstream);
  forward_smtp(sealed, "alice@vendor.example", {"bob@buyer.example"}, forward);
  SealResult sent = result;
  record_sealed_send(state_.path(), sent);
  record_sealed_send(state_.path(), sent);  // once only
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, sealed);
  EXPECT_EQ(received[0].mail_from, "alice@vendor.example");
  EXPECT_EQ(received[0].recipients, std::vector<std::string>{"bob@buyer.example"});
  EXPECT_EQ(received[0].auth_user, "alice@vendor.example");
  EXPECT_TRUE(received[0].tls);

  // What arrived still verifies at the seal service.
  util::HttpRequest verify;
  verify.method = "POST";
  verify.url = standin.base_url() + "/api/v1/email/verify";
  verify.headers = {{"Content-Type", "application/json"}, {"X-Orvane-Ack", std::string(ACK)}};
  verify.body = util::dump_line(Json{{"eml", util::base64_encode(received[0].bytes)}});
  const Json verdict = util::parse_json(util::http_request(verify).body);
  EXPECT_EQ(verdict.value("signature", ""), "VALID") << verdict.dump();
  EXPECT_EQ(verdict.value("integrity_ok", false), true) << verdict.dump();

  // Records: counters, activity line, LAST-SEAL.txt, the seal-ok event; the armed unsigned send
  // is left for a later failure.
  EXPECT_EQ(metrics()["seal_attempt"], 1);
  EXPECT_EQ(metrics()["seal_ok"], 1);
  EXPECT_EQ(metrics()["unsigned_override"], 0);
  const auto rows = agent::read_activity(state_.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["event"], "sealed");
  EXPECT_EQ(rows[0]["message_id"], "<4471@vendor.example>");
  EXPECT_EQ(rows[0]["note"], agent::sender_note("<4471@vendor.example>"));
  EXPECT_EQ(rows[0]["words"], (Json{{"account", ""},
                                    {"amount", "$1,250.00"},
                                    {"payee", "Acme Supply Co"},
                                    {"routing", ""},
                                    {"subject", "Invoice 4471"}}));
  EXPECT_EQ(util::read_file(state_.path() / agent::LAST_SEAL_NAME),
            agent::sender_note("<4471@vendor.example>") + "\n");
  const auto ok = last_event(state_.path(), "seal-ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["bytes"], std::to_string(kLetter.size()));
  EXPECT_TRUE(armed());
}

TEST_F(SealTest, SignRequestCarriesRawFormAndHeaders) {
  FakeSealService service;
  const std::string sealed = kFakeSeal + kPlain;
  // Line breaks inside the Base64, as some services wrap it, are skipped.
  std::string wrapped = util::base64_encode(sealed);
  wrapped.insert(20, "\r\n");
  service.answer(200, util::dump_line(Json{{"eml_base64", wrapped}, {"key_id", "k1"}}));

  SealResult result =
      seal_or_original(kPlain, settings(service.base_url() + "//", "\tsender-token-1 "));
  ASSERT_EQ(result.status, SealStatus::sealed);
  EXPECT_EQ(result.bytes, sealed);
  record_sealed_send(state_.path(), result);

  const auto seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/email/sign");
  EXPECT_EQ(seen[0].authorization, "Bearer sender-token-1");
  EXPECT_EQ(seen[0].ack, "ihaoh-vvbbwnyhcz-6445-21-01");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].body,
            "{\"eml_base64\": \"" + util::base64_encode(kPlain) +
                "\", \"selector\": \"desktop-submit\", \"return_private_key\": false}");
  // Without a Message-ID the note says so.
  EXPECT_EQ(agent::read_activity(state_.path()).at(0)["message_id"], "");
  EXPECT_EQ(util::read_file(state_.path() / agent::LAST_SEAL_NAME), agent::sender_note("") + "\n");
}

// Every way the seal call can fail refuses the letter and logs why.
TEST_F(SealTest, FailedSealIsRefusedAndLogged) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string error;
    std::string error_type;
  };
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  const std::vector<Case> cases = {
      {401, R"({"error": "Sender token not recognised. Paste the token from your welcome mail."})",
       "application/json", "Sender token not recognised. Paste the token from your welcome mail.",
       "SealError"},
      {502, html, "text/html", html, "SealError"},
      {400, R"({"error": "", "detail": "x"})", "application/json",
       R"({"error": "", "detail": "x"})", "SealError"},
      {500, "", "text/plain", "HTTP Error 500: Internal Server Error", "SealError"},
      {200, R"({"key_id": "k1"})", "application/json", std::string(NO_SIGNED_MESSAGE), "SealError"},
      {200, R"({"eml_base64": ""})", "application/json", std::string(NO_SIGNED_MESSAGE),
       "SealError"},
      {200, R"({"eml_base64": "!!!"})", "application/json", std::string(NO_SIGNED_MESSAGE),
       "SealError"},
  };
  FakeSealService service;
  int attempts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service.answer(c.status, c.body, c.content_type);
    const SealResult result =
        seal_or_original(kPlain, settings(service.base_url(), "sender-token-1"));
    ++attempts;
    EXPECT_EQ(result.status, SealStatus::refused_seal_failed);
    EXPECT_EQ(seal_status_text(result.status), "refused-seal-failed");
    EXPECT_FALSE(result.bytes);
    const auto failed = last_event(state_.path(), "seal-failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["error"], c.error);
    EXPECT_EQ((*failed)["error_type"], c.error_type);
    EXPECT_EQ((*failed)["host"], service.base_url());
  }
  EXPECT_EQ(metrics()["seal_attempt"], attempts);
  EXPECT_EQ(metrics()["seal_ok"], 0);
  EXPECT_TRUE(agent::read_activity(state_.path()).empty());
  EXPECT_FALSE(fs::exists(state_.path() / agent::LAST_SEAL_NAME));
}

// The sealed letter is decoded from the answer as it arrives; every way a JSON writer may put
// the same answer gives the same letter, and an answer that is not exactly one letter is refused.
TEST_F(SealTest, SealedLetterIsReadFromEveryFormOfTheAnswer) {
  std::string seal = kFakeSeal;
  seal.replace(seal.find("0f1e2d3c"), 8, "???");  // "???" gives "/" in the Base64
  const std::string sealed = seal + kPlain;
  const std::string b64 = util::base64_encode(sealed);
  ASSERT_NE(b64.find('/'), std::string::npos);
  std::string escaped_slashes;
  for (char c : b64) escaped_slashes += c == '/' ? std::string("\\/") : std::string(1, c);
  const std::string first = b64.substr(0, 8), rest = b64.substr(8);
  const auto unicode_escape = [](char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
    return std::string(text);
  };
  // Each answer, and whether it holds exactly the one sealed letter.
  const std::vector<std::pair<std::string, bool>> answers = {
      {R"({"eml_base64": ")" + escaped_slashes + R"("})", true},
      {R"({"key_id": "k1", "eml_base64":")" + b64 + R"(", "note": "a \" quote"})", true},
      // A letter under another member's object is not the answer's own; the answer's comes after.
      {R"({"debug": {"eml_base64": "AAAA"}, "list": [{"eml_base64": "AAAA"}], "eml_base64": ")" +
           b64 + R"("})",
       true},
      // A character written as \u escape, and a wrapped line.
      {R"({"eml_base64": ")" + first + unicode_escape(rest[0]) + R"(\n)" + rest.substr(1) + R"("})",
       true},
      // A name spelled with an escape is the same name.
      {R"({"eml\u005fbase64": ")" + b64 + R"("})", true},
      {R"({"eml_base64": ")" + b64 + R"(", "eml_base64": ")" + b64 + R"("})", false},
      {R"({"eml_base64": "QUJD=QUJD"})", false},
      {R"({"eml_base64": ")" + b64 + R"(")", false},
      {R"({"eml_base64": ")" + b64.substr(0, b64.size() - 1) + R"("})", false},
      {R"([{"eml_base64": ")" + b64 + R"("}])", false},
      {R"({"eml_base64": ")" + first + "\x01" + rest + R"("})", false},
  };
  FakeSealService service;
  for (const auto& [body, holds_letter] : answers) {
    SCOPED_TRACE(body.substr(0, 120));
    service.answer(200, body);
    const SealResult result =
        seal_or_original(kPlain, settings(service.base_url(), "sender-token-1"));
    EXPECT_EQ(result.status, holds_letter ? SealStatus::sealed : SealStatus::refused_seal_failed);
    EXPECT_EQ(result.bytes, holds_letter ? std::optional<std::string>(sealed) : std::nullopt);
  }
}

TEST_F(SealTest, UnreachableSealServiceIsATransportFailure) {
  std::string closed;
  {
    FakeSealService gone;  // a port that was just in use and is now closed
    closed = gone.base_url();
  }
  const SealResult result = seal_or_original(kPlain, settings(closed, "sender-token-1"));
  EXPECT_EQ(result.status, SealStatus::refused_seal_failed);
  const auto failed = last_event(state_.path(), "seal-failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error_type"], "HttpError");
}

// One arming lets exactly one letter out, whether sealing is impossible for want of a token or
// because the seal service failed.
TEST_F(SealTest, ArmedUnsignedSendIsUsedUpOnlyByAnAcceptedMessage) {
  FakeSealService service;
  service.answer(502, "<html>down</html>", "text/html");
  for (const std::string token : {"", "sender-token-1"}) {
    SCOPED_TRACE("token '" + token + "'");
    agent::TempDir dir;
    SubmitSettings s = settings(service.base_url(), token);
    s.state_dir = dir.path();
    const SealStatus refusal =
        token.empty() ? SealStatus::refused_no_token : SealStatus::refused_seal_failed;

    agent::arm_unsigned_override(dir.path(), "  customer needs it today ");
    {
      // Claimed for a message whose forward then failed: armed again for the next one.
      SealResult refused_upstream = seal_or_original(kLetter, s);
      EXPECT_EQ(refused_upstream.status, SealStatus::unsigned_override);
      // While claimed, a second message at the same moment cannot use it.
      EXPECT_EQ(seal_or_original(kLetter, s).status, refusal);
      ASSERT_TRUE(refused_upstream.claim);
      refused_upstream.claim->release();
    }
    const SealResult first = seal_or_original(kLetter, s);
    EXPECT_EQ(first.status, SealStatus::unsigned_override);
    EXPECT_EQ(seal_status_text(first.status), "unsigned-override");
    EXPECT_EQ(first.bytes, kLetter);  // exactly as it came
    ASSERT_TRUE(first.claim);
    first.claim->commit();
    const SealResult second = seal_or_original(kLetter, s);
    EXPECT_EQ(second.status, refusal);
    EXPECT_FALSE(second.bytes);

    const auto rows = agent::read_activity(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["event"], "unsigned_override");
    EXPECT_EQ(rows[1]["reason"], "customer needs it today");
    EXPECT_EQ(agent::load_metrics(dir.path())["seal_attempt"], 4);
  }
  // Without a token the seal service is never asked.
  EXPECT_EQ(service.seen().size(), 4u);
}

// The record of an unsigned send cannot be written: the send stays armed and the answer is a
// temporary failure, never a message let out unrecorded.
TEST_F(SealTest, UnsignedSendWhoseRecordFailsStaysArmed) {
  agent::TempDir dir;
  SubmitSettings s = settings("http://127.0.0.1:9", "");
  s.state_dir = dir.path();
  agent::arm_unsigned_override(dir.path(), "urgent");
  fs::create_directory(dir.path() / agent::ACTIVITY_NAME);  // a folder where the log should be
  const SealResult result = seal_or_original(kLetter, s);
  EXPECT_EQ(result.status, SealStatus::deferred_record_failed);
  EXPECT_EQ(seal_status_text(result.status), "deferred-record-failed");
  EXPECT_FALSE(result.bytes);
  EXPECT_TRUE(fs::exists(dir.path() / agent::OVERRIDE_NAME)) << "still armed";
}

TEST_F(SealTest, NoTokenAndNothingArmedOnlyCountsTheAttempt) {
  FakeSealService service;
  const SealResult result = seal_or_original(kPlain, settings(service.base_url(), " \t "));
  EXPECT_EQ(result.status, SealStatus::refused_no_token);
  EXPECT_EQ(seal_status_text(result.status), "refused-no-token");
  EXPECT_FALSE(result.bytes);
  EXPECT_TRUE(service.seen().empty());
  agent::PilotMetrics expected;
  expected["seal_attempt"] = 1;
  EXPECT_EQ(metrics(), expected);
}

TEST_F(SealTest, InvoiceWithoutSubjectIsRefusedEvenWhenArmed) {
  FakeSealService service;
  agent::arm_unsigned_override(state_.path(), "urgent");
  // A blank subject, and bytes the reader cannot make a letter of (no header block at all).
  const std::vector<std::string> letters = {
      "From: alice@vendor.example\r\n"
      "To: bob@buyer.example\r\n"
      "Subject:   \r\n"
      "\r\n"
      "Please wire the funds today.\r\n",
      std::string("please wire \0\xFF$9,999.00 today\r\n", 31),
  };
  for (const std::string& letter : letters) {
    for (const std::string token : {"sender-token-1", ""}) {
      const SealResult result = seal_or_original(letter, settings(service.base_url(), token));
      EXPECT_EQ(result.status, SealStatus::refused_invoice_fields);
      EXPECT_EQ(seal_status_text(result.status), "refused-invoice-fields");
      EXPECT_FALSE(result.bytes);
    }
  }
  EXPECT_TRUE(service.seen().empty());
  EXPECT_TRUE(armed());
  EXPECT_EQ(metrics()["seal_attempt"], 4);
}

// A state folder that cannot take the counts (full, read-only; here a file stands where the
// folder should be) refuses the letter before it could leave, saying so; the seal is not
// forwarded without them. A record that fails only after the forward (LAST-SEAL.txt cannot be
// replaced) is the caller's to log: the letter has left by then.
TEST_F(SealTest, RecordFailuresNameTheirCause) {
  FakeSealService service;
  service.answer(200,
                 util::dump_line(Json{{"eml_base64", util::base64_encode(kFakeSeal + kPlain)}}));
  util::write_file_atomic(state_.path() / "not-a-folder", "x");
  SubmitSettings unusable = settings(service.base_url(), "sender-token-1");
  unusable.state_dir = state_.path() / "not-a-folder" / "state";
  const SealResult refused = seal_or_original(kPlain, unusable);
  EXPECT_EQ(refused.status, SealStatus::refused_records_failed);
  EXPECT_EQ(seal_status_text(refused.status), "refused-records-failed");
  EXPECT_FALSE(refused.bytes);
  EXPECT_FALSE(refused.sent_records);
  EXPECT_NE(std::string(refusal_text(refused.status).reason).find("disk full"), std::string::npos);

  fs::create_directories(state_.path() / agent::LAST_SEAL_NAME);  // a folder where the note goes
  SealResult sealed = seal_or_original(kPlain, settings(service.base_url(), "sender-token-1"));
  ASSERT_EQ(sealed.status, SealStatus::sealed);
  EXPECT_EQ(metrics()["seal_ok"], 1);
  EXPECT_THROW(record_sealed_send(state_.path(), sealed), util::FileError);
}

// The seal service's answer is believed only when it is the letter exactly as sent with one
// seal field in front. Every other answer (the letter changed and really sealed, the letter
// unsealed, the seal elsewhere, a header added) is refused as such, records nothing, and an
// armed unsigned send is what it is for: the letter as written leaves unsigned.
TEST_F(SealTest, SealAnswerOtherThanTheLetterWithItsSealIsRefused) {
  agent::StandinProcess standin;
  agent::BentSealService bent(standin.base_url());
  const std::string letter = kLetter + "IBAN DE89 3704 0044 0532 0130 00\r\n";
  SubmitSettings s = settings(bent.base_url(), "sender-token-1");
  int attempts = 0;
  for (const auto& [how, name] : agent::every_bend_that_breaks()) {
    SCOPED_TRACE(name);
    bent.bend(how);
    const SealResult result = seal_or_original(letter, s);
    ++attempts;
    EXPECT_EQ(result.status, SealStatus::refused_seal_altered);
    EXPECT_EQ(seal_status_text(result.status), "refused-seal-altered");
    EXPECT_FALSE(result.bytes);
    EXPECT_FALSE(result.sent_records);
    const auto failed = last_event(state_.path(), "seal-failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["error"], std::string(SEAL_ALTERED));
    EXPECT_EQ((*failed)["error_type"], "SealAlteredError");
  }
  EXPECT_EQ(bent.sign_requests(), attempts);
  EXPECT_EQ(metrics()["seal_attempt"], attempts);
  EXPECT_EQ(metrics()["seal_ok"], 0);
  EXPECT_TRUE(agent::read_activity(state_.path()).empty());
  EXPECT_FALSE(fs::exists(state_.path() / agent::LAST_SEAL_NAME));

  agent::arm_unsigned_override(state_.path(), "seal service misbehaves");
  bent.bend(agent::Bend::altered_letter);
  const SealResult released = seal_or_original(letter, s);
  EXPECT_EQ(released.status, SealStatus::unsigned_override);
  EXPECT_EQ(released.bytes, letter);
  bent.bend(agent::Bend::none);
  const SealResult sealed = seal_or_original(letter, s);
  EXPECT_EQ(sealed.status, SealStatus::sealed);
  ASSERT_TRUE(sealed.bytes);
  EXPECT_TRUE(is_seal_of(letter, *sealed.bytes));
}

// Every refusal names its own cause: a reply that fits one SMTP line whole and a notice that
// carries the status the relay log shows; the statuses that send have neither.
TEST(SealRefusals, EachStatusSaysItsOwnCause) {
  const std::vector<SealStatus> refusals = {
      SealStatus::refused_invoice_fields, SealStatus::refused_no_token,
      SealStatus::refused_seal_failed,    SealStatus::deferred_record_failed,
      SealStatus::refused_seal_altered,   SealStatus::refused_records_failed};
  std::vector<std::string_view> replies;
  for (const SealStatus status : refusals) {
    SCOPED_TRACE(std::string(seal_status_text(status)));
    const RefusalText text = refusal_text(status);
    EXPECT_FALSE(text.reply.empty());
    EXPECT_LE(text.reply.size(), 170u);
    for (const char c : text.reply) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    if (status != SealStatus::deferred_record_failed) {
      EXPECT_NE(text.reason.find(seal_status_text(status)), std::string_view::npos);
    }
    EXPECT_EQ(std::count(replies.begin(), replies.end(), text.reply), 0);
    replies.push_back(text.reply);
  }
  for (const SealStatus status : {SealStatus::sealed, SealStatus::unsigned_override}) {
    EXPECT_TRUE(refusal_text(status).reply.empty());
    EXPECT_TRUE(refusal_text(status).reason.empty());
  }
}

// The check itself, on the seal field's form.
TEST(SealAnswerCheck, OnlyOneWellFormedSealFieldInFront) {
  const std::string raw = "From: a@x.example\r\nTo: b@y.example\r\n\r\nHi\r\n";
  const std::string lf_raw = "From: a@x.example\nTo: b@y.example\n\nHi\n";
  const std::string tags = "v=1; kid=k; n=00; t=1; h=aA==; s=cw==";
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"Orvane-Seal: " + tags + "\r\n" + raw, raw, true},
      {"orvane-seal:" + tags + "\r\n" + raw, raw, true},
      {kFakeSeal + raw, raw, true},
      {"Orvane-Seal: v=1; kid=k; n=00;\n t=1; h=aA==; s=cw==\n" + lf_raw, lf_raw, true},
      {raw, raw, false},
      {"Orvane-Seal: " + tags + "\n" + raw, raw, false},          // LF before a CR LF letter
      {"Orvane-Seal: " + tags + "\r\n" + lf_raw, lf_raw, false},  // CR LF before an LF one
      {"Orvane-Seal: " + tags + raw, raw, false},                 // not ended
      {"Orvane-Seal: v=1; kid=k; n=00; t=1; h=aA==\r\n" + raw, raw, false},  // no s
      {"Orvane-Seal: " + tags + "; s=cw==\r\n" + raw, raw, false},           // s twice
      {"Orvane-Seal: " + tags + "; junk\r\n" + raw, raw, false},
      {"Orvane-Seal: " + tags + "\r\n \r\n" + raw, raw, false},  // a fold of white space only
      {"Orvane-Seal: " + tags + "\r\nBcc: c@z.example\r\n" + raw, raw, false},
      {"Orvane-Seal: " + tags + "\r\n" + "Orvane-Seal: " + tags + "\r\n" + raw, raw, false},
      {"X-Orvane-Seal: " + tags + "\r\n" + raw, raw, false},
      {"Orvane-Seal: " + tags + " \xc3\xa9\r\n" + raw, raw, false},
      {"Orvane-Seal: " + tags + std::string(" \0\r\n", 4) + raw, raw, false},
      {"Orvane-Seal: " + tags + "\r\n" + raw.substr(0, raw.size() - 1), raw, false},
      {"Orvane-Seal: " + tags + "; p=" + std::string(MAX_SEAL_FIELD_BYTES, 'a') + "\r\n" + raw, raw,
       false},
  };
  for (const auto& [sealed, letter, good] : cases) {
    SCOPED_TRACE(util::dump_line(Json(util::utf8_with_replacement(sealed.substr(0, 90)))));
    EXPECT_EQ(is_seal_of(letter, sealed), good);
  }
}

TEST(SealCalls, ArgumentChecks) {
  EXPECT_THROW(
      {
        try {
          seal_raw_message(" \r\n\t", "http://127.0.0.1:9", "token");
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Message bytes are required.");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_THROW(
      {
        try {
          sign_message(Json::object(), "http://127.0.0.1:9", "  ");
        } catch (const SealError& e) {
          EXPECT_STREQ(e.what(),
                       "A sender API token is required to seal. Recipient checks stay free.");
          throw;
        }
      },
      SealError);
  // The token never goes to a plain-HTTP host off this machine.
  EXPECT_ANY_THROW(sign_message(Json::object(), "http://seal.example.com", "token"));
}

TEST(SealCalls, SealPayload) {
  const Json payload =
      seal_payload(" alice@vendor.example ", "bob@buyer.example", " Invoice 7 ", "Pay now.");
  EXPECT_EQ(
      util::dump_line(payload),
      R"({"from_address": "alice@vendor.example", "to_address": "bob@buyer.example", "subject": "Invoice 7", )"
      R"("body": "Pay now.\n", "selector": "outlook-addin", "return_private_key": false, "enroll": false})");
  EXPECT_EQ(seal_payload("a@x", "b@y", "s", "text\n", "desktop-submit")["body"], "text\n");
  EXPECT_EQ(seal_payload("a@x", "b@y", "s", "text\n", "desktop-submit")["selector"],
            "desktop-submit");

  struct Case {
    std::string from, to, subject, body, error;
  };
  const std::vector<Case> cases = {
      {"alice", "", "", "", "From must be a real email address."},
      {"  ", "b@y", "s", "b", "From must be a real email address."},
      {"a@x", "bob", "", "", "To must be a real email address."},
      {"a@x", "b@y", " \t", "", "Subject is required."},
      {"a@x", "b@y", "s", " \r\n ", "Message body is required."},
  };
  for (const auto& c : cases) {
    try {
      seal_payload(c.from, c.to, c.subject, c.body);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(SealCalls, PortsAndStatusTexts) {
  EXPECT_EQ(parse_port(" 2525 "), 2525);
  for (const char* bad : {"", "0", "65536", "25x", "-1", "port"})
    EXPECT_THROW(parse_port(bad), std::invalid_argument) << bad;
  EXPECT_EQ(seal_status_text(SealStatus::refused_seal_failed), "refused-seal-failed");
}

// ---- forwarding ----

std::string forward_error(const std::string& raw, const std::vector<std::string>& recipients,
                          const SubmitSettings& settings) {
  try {
    forward_smtp(raw, "alice@vendor.example", recipients, settings);
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "the forward succeeded";
  return {};
}

TEST_F(SealTest, LoginRefusedCarriesTheServerReply) {
  SmtpUpstream upstream(tls_upstream(SmtpAuthMode::refuse));
  const std::string error = forward_error(kPlain, {"bob@buyer.example"}, smtp_settings(upstream));
  // The server's two-line reply reads as one line with its code once.
  EXPECT_NE(error.find("535 5.7.8 Username and Password not accepted"), std::string::npos) << error;
  EXPECT_EQ(error.find("app-password-1"), std::string::npos) << error;
  EXPECT_TRUE(upstream.received().empty());
  try {
    forward_smtp(kPlain, "alice@vendor.example", {"bob@buyer.example"}, smtp_settings(upstream));
  } catch (const ForwardError& e) {
    EXPECT_EQ(e.reply_code, 535);
  }
  EXPECT_TRUE(is_gmail_host("smtp.gmail.com"));
  EXPECT_TRUE(is_gmail_host("SMTP.GoogleMail.com "));
  EXPECT_FALSE(is_gmail_host("smtp.notgmail.com"));
  EXPECT_FALSE(is_gmail_host("gmail.com.evil.example"));
}

TEST_F(SealTest, RecipientRefusals) {
  SmtpUpstreamOptions options = tls_upstream();
  options.refuse_recipients = {"gone@buyer.example", "left@buyer.example"};
  SmtpUpstream upstream(options);

  // One of two refused: nobody gets it, and the failure names the refused one with its code,
  // so the mail program is told instead of a 250 for a letter that missed a recipient.
  try {
    forward_smtp(kPlain, "alice@vendor.example", {"bob@buyer.example", "gone@buyer.example"},
                 smtp_settings(upstream));
    ADD_FAILURE() << "a refused recipient passed";
  } catch (const ForwardError& e) {
    EXPECT_NE(std::string(e.what()).find("550 5.1.1 <gone@buyer.example>"), std::string::npos)
        << e.what();
    EXPECT_EQ(e.reply_code, 550);
  }
  EXPECT_TRUE(upstream.received().empty());

  // All refused: a failure with the server's reply.
  const std::string error =
      forward_error(kPlain, {"gone@buyer.example", "left@buyer.example"}, smtp_settings(upstream));
  EXPECT_NE(error.find("550 5.1.1 <gone@buyer.example>: Recipient address rejected"),
            std::string::npos)
      << error;
  EXPECT_TRUE(upstream.received().empty());
}

TEST_F(SealTest, StartTlsTrustsOnlyOurStore) {
  SmtpUpstream upstream(tls_upstream());
  {
    // The shipped bundle holds public CAs only; the test CA is not among them.
    ScopedEnv shipped("ORVANE_CA_BUNDLE", std::nullopt);
    const std::string error = forward_error(kPlain, {"bob@buyer.example"}, smtp_settings(upstream));
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  }
  {
    // A certificate for another name is refused even from a trusted CA.
    SmtpUpstreamOptions options = tls_upstream();
    options.tls = ca_.issue_server({"mail.other.example"}, "other");
    SmtpUpstream wrong_name(options);
    const std::string error =
        forward_error(kPlain, {"bob@buyer.example"}, smtp_settings(wrong_name));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(wrong_name.received().empty());
  }
  EXPECT_TRUE(upstream.received().empty());
}

TEST_F(SealTest, StartTlsIsRequiredWhenAskedFor) {
  SmtpUpstreamOptions clear;
  clear.auth = SmtpAuthMode::none;
  SmtpUpstream upstream(clear);  // offers no STARTTLS
  SubmitSettings s = smtp_settings(upstream);
  s.smtp_user.clear();
  EXPECT_FALSE(forward_error(kPlain, {"bob@buyer.example"}, s).empty());
  EXPECT_TRUE(upstream.received().empty());

  // Switched off, the letter goes in clear text, bytes unchanged (bare LF kept, no final CRLF).
  s.starttls = false;
  const std::string odd = "Subject: x\r\n\r\nline with bare LF\nlast line without break";
  forward_smtp(odd, "", {"bob@buyer.example"}, s);
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].tls);
  EXPECT_EQ(received[0].mail_from, "<>");  // the null sender, as the server records it
  // SMTP ends the data with a line break; everything before it is untouched.
  EXPECT_EQ(received[0].bytes, odd + "\r\n");
}

TEST_F(SealTest, ForwardSettingsChecks) {
  SubmitSettings s;
  s.state_dir = state_.path();
  EXPECT_EQ(forward_error(kPlain, {"bob@buyer.example"}, s),
            "Outbound SMTP host is not configured.");
  s.smtp_host = "127.0.0.1";
  EXPECT_EQ(forward_error(kPlain, {}, s), "No recipients on the message.");
  s.smtp_port = 9;
  EXPECT_NE(forward_error(kPlain, {"bob@buyer.example\r\nRCPT TO:<x@evil.example>"}, s)
                .find("Invalid envelope"),
            std::string::npos);
  // No clear-text login to another computer, whatever settings the forwarder was handed (the
  // names resolve to this machine, so nothing leaves it even if the check were gone).
  SmtpUpstreamOptions clear_text;  // would take the login and the letter if they came
  clear_text.auth = SmtpAuthMode::required;
  clear_text.user = "alice@vendor.example";
  clear_text.password = "app-password-1";
  SmtpUpstream upstream(clear_text);
  s.smtp_port = upstream.port();
  s.smtp_user = "alice@vendor.example";
  s.password = "app-password-1";
  for (const char* host : {"localhost.", "127.1"}) {
    s.smtp_host = host;
    s.starttls = false;
    try {
      SmtpForwarder(s).forward(kPlain, "alice@vendor.example", {"bob@buyer.example"});
      ADD_FAILURE() << "sent in clear to " << host;
    } catch (const ForwardError& error) {
      EXPECT_EQ(error.reply_code, 554);
      EXPECT_NE(std::string(error.what()).find("Plain SMTP without STARTTLS"), std::string::npos);
    }
  }
  EXPECT_TRUE(upstream.received().empty());
  s.smtp_host = "127.0.0.1";  // this computer: plain SMTP is fine
  SmtpForwarder(s).forward(kPlain, "alice@vendor.example", {"bob@buyer.example"});
  EXPECT_EQ(upstream.received().size(), 1u);
}

TEST_F(SealTest, GraphTokenSendsThroughGraphAsMime) {
  agent::FakeGraphSend graph(cert_);
  ScopedEnv graph_url("ORVANE_GRAPH_URL", graph.base_url());
  SubmitSettings s;
  s.state_dir = state_.path();
  s.graph_token = " graph-token-1\n";  // no SMTP host: Graph alone carries the letter
  forward_smtp(kLetter, "ignored@vendor.example", {"bob@buyer.example"}, s);

  auto seen = graph.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1.0/me/sendMail");
  EXPECT_EQ(seen[0].authorization, "Bearer graph-token-1");
  EXPECT_EQ(seen[0].content_type, "text/plain");
  EXPECT_EQ(seen[0].body, util::base64_encode(kLetter));
  EXPECT_EQ(seen[0].content_length, std::to_string(seen[0].body.size()));

  // An error status carries the status and the start of Graph's answer.
  const std::string long_body =
      R"({"error":{"code":"ErrorAccessDenied","message":")" + std::string(400, 'x') + "\"}}";
  graph.answer(403, long_body);
  try {
    agent::send_mime("graph-token-1", kLetter);
    ADD_FAILURE() << "no error";
  } catch (const agent::GraphSendError& e) {
    EXPECT_EQ(e.what(), "Graph send HTTP 403 " + long_body.substr(0, 300));
    EXPECT_EQ(e.status, 403);
  }

  for (const auto& [token, raw, error] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {" ", kLetter, "Microsoft Graph token missing."},
           {"graph-token-1", "", "No message to send."}}) {
    try {
      agent::send_mime(token, raw);
      ADD_FAILURE() << "no error for " << error;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), error);
    }
  }
  EXPECT_EQ(graph.seen().size(), 2u);
}

// The way out is chosen once from the settings: with a Graph token the chosen forwarder is
// Graph's; an SMTP forwarder never turns to Graph, even when the settings also carry a token.
TEST_F(SealTest, ForwarderIsChosenFromTheSettings) {
  agent::FakeGraphSend graph(cert_);
  ScopedEnv graph_url("ORVANE_GRAPH_URL", graph.base_url());
  SmtpUpstream upstream(tls_upstream());
  SubmitSettings s = smtp_settings(upstream);
  s.graph_token = "graph-token-1";

  make_forwarder(s)->forward(kLetter, "alice@vendor.example", {"bob@buyer.example"});
  ASSERT_EQ(graph.seen().size(), 1u);
  EXPECT_TRUE(upstream.received().empty());

  SmtpForwarder(s).forward(kLetter, "alice@vendor.example", {"bob@buyer.example"});
  ASSERT_EQ(upstream.received().size(), 1u);
  EXPECT_EQ(graph.seen().size(), 1u);

  s.graph_token.clear();
  make_forwarder(s)->forward(kLetter, "alice@vendor.example", {"bob@buyer.example"});
  EXPECT_EQ(upstream.received().size(), 2u);
  EXPECT_EQ(graph.seen().size(), 1u);
}

// Mail programs send Bcc recipients only as RCPT TO. Through Graph (which sends to the message's
// headers) each of them goes into the Bcc header, which Graph does not show the others; To and Cc
// stay as written, so the seal still holds; an address in To or Cc that the envelope leaves out
// is refused rather than sent a copy nobody addressed.
TEST_F(SealTest, GraphReachesEveryEnvelopeRecipientAndNoOneElse) {
  agent::FakeGraphSend graph(cert_);
  ScopedEnv graph_url("ORVANE_GRAPH_URL", graph.base_url());
  SubmitSettings s;
  s.state_dir = state_.path();
  s.graph_token = "graph-token-1";
  const std::string letter =
      "From: alice@vendor.example\r\nTo: Bob <bob@buyer.example>\r\nCc: carol@buyer.example\r\n"
      "Bcc: old@x.example,\r\n old2@x.example\r\nSubject: Lunch\r\n\r\nBcc: not a header\r\n";
  forward_smtp(
      letter, "alice@vendor.example",
      {"bob@buyer.example", "Carol@Buyer.example", "hidden@audit.example", "bob@buyer.example"}, s);
  const auto seen = graph.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(
      util::base64_decode(seen[0].body),
      "From: alice@vendor.example\r\nTo: Bob <bob@buyer.example>\r\nCc: carol@buyer.example\r\n"
      "Subject: Lunch\r\nBcc: hidden@audit.example\r\n\r\nBcc: not a header\r\n");

  // Without a Bcc recipient the message goes as it is, byte for byte.
  EXPECT_EQ(graph_message(kLetter, {"bob@buyer.example"}), kLetter);

  EXPECT_NE(forward_error(letter, {"bob@buyer.example"}, s)
                .find("would also send to carol@buyer.example"),
            std::string::npos);
  EXPECT_NE(forward_error(kLetter, {"bob@buyer.example", "x@y.example\r\nTo: evil@z.example"}, s)
                .find("Invalid envelope"),
            std::string::npos);
  EXPECT_EQ(graph.seen().size(), 1u) << "nothing sent for the refused ones";
}

}  // namespace
}  // namespace orvane::agent
