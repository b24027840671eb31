// The verify client against a real HTTP server on loopback that records what it receives: the
// exact request bytes and headers, error statuses, transport failures, and the listing lookup
// that never fails.
#include "agent/hosted/client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/text.hpp"
#include "support/gzip_body.hpp"
#include "support/standin_process.hpp"

namespace orvane::agent {
namespace {

using util::Json;

// Keeps the raw target instead of the path, because the listing tests check the query and its
// percent-encoding exactly as it was sent.
struct Recorded {
  std::string method;
  std::string target;  // path and query exactly as sent
  httplib::Headers headers;
  std::string body;
};

// One answer for every request; every request is recorded.
class RecordingServer {
 public:
  using Answer = std::function<void(httplib::Response&)>;

  // The answer is a callable that fills in the response, so a test can set headers as well as
  // status and body. It runs on a server thread, and whatever it captures by reference must
  // outlive the server.
  explicit RecordingServer(Answer answer) : answer_(std::move(answer)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is produced, so a client that has its answer can count on its
        // request being in the list.
        requests_.push_back({req.method, req.target, req.headers, req.body});
      }
      answer_(res);
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that already runs; a test that sends nothing must not hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: stop() makes listen_after_bind() return, and only then can the join finish.
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Hands out a copy taken under the lock, since the handlers may still be adding to the list.
  std::vector<Recorded> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Answer answer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Recorded> requests_;
};

// Captures by value, because the returned callable is used long after the arguments here have
// gone.
RecordingServer::Answer reply(int status, std::string body, std::string type = "application/json") {
  return [=](httplib::Response& res) {
    res.status = status;
    res.set_content(body, type.c_str());
  };
}

// The marker "<absent>" keeps a header that was not sent apart from one sent empty, which matters
// for the token and acknowledgement checks.
std::string header(const Recorded& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string("<absent>") : it->second;
}

// A loopback port nobody listens on: the kernel hands one out to a socket that is then closed
// without ever listening, so a connection there is refused at once.
std::string dead_base_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free port at bind time.
  addr.sin_port = 0;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // Overwrites addr with the address really bound. The port in it is in network byte order, hence
  // the ntohs below.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Bytes a text-minded client would mangle: CRLF, a lone CR, NUL, high bytes, invalid UTF-8.
using namespace std::string_literals;
// The s suffix applies to the joined literals and makes a std::string of their full length.
// Without it the text would be built from a character pointer and end at the \x00, losing the
// bytes this constant is there to test.
const std::string kRawMessage =
    "From: Acme <billing@acme.example>\r\nSubject: Invoice\r\n\r\nPay \xE2\x82\xAC 10\r\n\r"
    "\x00\xFF\xFE trailing"s;

TEST(VerifyMessage, SendsExactBytesAndHeadersAndReturnsTheAnswerUnchanged) {
  RecordingServer server(reply(
      200,
      R"({"sealed":true,"signature":"OK","integrity_ok":true,"public_key_b64":"a+b/c=","extra":[1,{"z":null}]})"));
  // Three trailing slashes on the address must still give a target with a single leading slash, as
  // checked below.
  const Json result =
      verify_message(server.base_url() + "///", kRawMessage, "tok-123", "custom-ack-1");

  // Comparing the dump pins the key order and shows that an unknown member with a nested null is
  // passed through untouched.
  EXPECT_EQ(
      result.dump(),
      R"({"sealed":true,"signature":"OK","integrity_ok":true,"public_key_b64":"a+b/c=","extra":[1,{"z":null}]})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/email/verify");
  EXPECT_EQ(header(r, "Accept"), "application/json");
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
  EXPECT_EQ(header(r, "X-Orvane-Ack"), "custom-ack-1");
  EXPECT_EQ(header(r, "Authorization"), "Bearer tok-123");

  // Keys in this order, Base64 standard alphabet with padding and no line breaks.
  const std::string b64 = util::base64_encode(kRawMessage);
  // Compared as raw text, so key order and compact spacing are part of the contract. The message
  // travels as Base64 because JSON text cannot carry its NUL and invalid UTF-8 bytes directly.
  EXPECT_EQ(r.body, R"({"eml":")" + b64 + R"(","eml_encoding":"base64","record_evidence":false})");
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  // Decoding what was really sent shows that no byte was changed on the way, including line
  // endings.
  EXPECT_EQ(util::base64_decode(Json::parse(r.body)["eml"].get<std::string>()), kRawMessage);
}

TEST(VerifyMessage, WithoutTokenSendsNoAuthorizationButAlwaysTheDefaultAck) {
  RecordingServer server(reply(200, R"({"sealed":false})"));
  // With no token the Authorization header must be left out completely, not sent as "Bearer" with
  // nothing after it.
  const Json result = verify_message(server.base_url(), "x");
  EXPECT_EQ(result, Json({{"sealed", false}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header(requests[0], "Authorization"), "<absent>");
  EXPECT_EQ(header(requests[0], "X-Orvane-Ack"), ACK_VERSION);
  // The literal is checked as well as the constant, so changing ACK_VERSION alone makes this test
  // fail.
  EXPECT_EQ(header(requests[0], "X-Orvane-Ack"), "ihaoh-vvbbwnyhcz-6445-21-01");
}

TEST(VerifyMessage, ErrorStatusesRaiseClientErrorWithStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    std::string expected_body;
  };
  // Bodies are passed on as text with each invalid byte replaced: the two bytes \xFF\xFE become
  // two replacement characters of three bytes each. The body need not be JSON, and an empty one
  // stays empty.
  const std::vector<Case> cases = {
      {401, R"({"detail":"sender token not recognised"})",
       R"({"detail":"sender token not recognised"})"},
      {500, "", ""},
      {503, "down \xFF\xFE for maintenance", "down \xEF\xBF\xBD\xEF\xBF\xBD for maintenance"},
      {404, "no such path", "no such path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RecordingServer server(reply(c.status, c.body, "text/plain"));
    try {
      verify_message(server.base_url(), "msg", "t");
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without throwing, so
      // the handler below cannot hide it.
      ADD_FAILURE() << "no error raised";
    } catch (const OrvaneClientError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(e.body, c.expected_body);
      // The message is built from the status and the cleaned body. For an empty body it ends after
      // the colon and space, as in "HTTP 500: ".
      EXPECT_EQ(std::string(e.what()), "HTTP " + std::to_string(c.status) + ": " + c.expected_body);
    }
    EXPECT_EQ(server.requests().size(), 1u);  // no retry
  }
}

// In both cases there is no HTTP status to report, since either no connection was made or the
// address was refused first. So neither becomes an OrvaneClientError, and callers have to handle
// these types separately.
TEST(VerifyMessage, OtherFailuresReachTheCallerAsTheyAre) {
  // No connection: the transport error, not a client error.
  EXPECT_THROW(verify_message(dead_base_url(), "msg"), util::HttpError);

  // The token and the mail are never sent in the clear to another machine.
  EXPECT_THROW(verify_message("http://seal.orvane.example", "msg", "tok"),
               services::ServiceUrlError);
}

// A success status is not a check: only an answer of the verify result's shape is. Everything
// else a broken or hostile service might send is refused as not a check, by kind.
TEST(VerifyMessage, AnAnswerThatIsNotAVerifyResultIsNotACheck) {
  using Problem = VerifyAnswerError::Problem;
  // Sent without a Content-Encoding header, so the client sees the compressed bytes as they are
  // and must not take them for JSON.
  const std::string gzip = gzip_sealed_true();
  // The kinds follow the order of the checks: no body, then a body that does not parse, then JSON
  // of the wrong shape. "sealed" must be a boolean, and when it is true "integrity_ok" must be one
  // as well. The signature, binding state and listing code must be texts when they are given a
  // value, and changed_parts must hold texts.
  const struct {
    const char* name;
    std::string body;
    const char* type;
    Problem problem;
  } cases[] = {
      {"an empty 200", "", "application/json", Problem::empty},
      {"a web page", "<html><body>Service Unavailable</body></html>", "text/html",
       Problem::not_json},
      {"a gzip body", gzip, "application/json", Problem::not_json},
      {"bytes that are not UTF-8", "{\"sealed\":\"\xFF\"}", "application/json", Problem::not_json},
      {"an empty object", "{}", "application/json", Problem::wrong_shape},
      {"a list", "[{\"sealed\":true}]", "application/json", Problem::wrong_shape},
      {"sealed as a text", R"({"sealed":"yes"})", "application/json", Problem::wrong_shape},
      {"integrity as a text", R"({"sealed":true,"integrity_ok":"true","signature":"VALID"})",
       "application/json", Problem::wrong_shape},
      {"signature as a list", R"({"sealed":true,"integrity_ok":true,"signature":["VALID"]})",
       "application/json", Problem::wrong_shape},
      {"sealed without a verdict", R"({"sealed":true})", "application/json", Problem::wrong_shape},
      {"sealed with a null verdict", R"({"sealed":true,"integrity_ok":null,"signature":"VALID"})",
       "application/json", Problem::wrong_shape},
      {"a binding state as a number", R"({"sealed":false,"current_status":5})", "application/json",
       Problem::wrong_shape},
      {"a listing code as an object", R"({"sealed":false,"listing_code":{"x":1}})",
       "application/json", Problem::wrong_shape},
      {"changed parts of numbers", R"({"sealed":true,"integrity_ok":false,"signature":"VALID",
        "changed_parts":[1]})",
       "application/json", Problem::wrong_shape},
      {"null sealed", R"({"sealed":null})", "application/json", Problem::wrong_shape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closed after the answer, so the server stops at once instead of waiting for the kept
    // connection to idle out.
    RecordingServer server([&](httplib::Response& res) {
      // Captures c by reference, which holds because the server is destroyed, and its thread
      // joined, before the loop moves to the next case.
      reply(200, c.body, c.type)(res);
      res.set_header("Connection", "close");
    });
    try {
      verify_message(server.base_url(), "msg");
      ADD_FAILURE() << "taken as a check";
    } catch (const VerifyAnswerError& e) {
      // The kind is checked as well as the type, since a caller can word its message according to
      // it.
      EXPECT_EQ(e.problem, c.problem) << e.what();
    }
  }
  // The shapes the service really sends pass as they are.
  for (const char* good :
       {R"({"sealed":false})", R"({"sealed":false,"integrity_ok":null,"signature":null})",
        R"({"sealed":true,"integrity_ok":false,"signature":"INVALID","detail":"malformed"})",
        R"({"sealed":true,"integrity_ok":false,"signature":"VALID","changed_parts":["body"],
            "replay":"NONE","current_status":"active","listing_code":"listing_matches",
            "unknown":[1,2]})"}) {
    SCOPED_TRACE(good);
    // The shape check is tried on its own first and then through the whole client, so a failure
    // shows which of the two refused the answer.
    EXPECT_NO_THROW(check_verify_answer(Json::parse(good)));
    RecordingServer server([&](httplib::Response& res) {
      reply(200, good)(res);
      res.set_header("Connection", "close");
    });
    // Null verdicts are fine as long as "sealed" is false, and the unknown member comes back with
    // the rest.
    EXPECT_EQ(verify_message(server.base_url(), "msg"), Json::parse(good));
  }
}

TEST(LookupListing, SendsTheWholeFromTextFormEncodedWithOnlyAnAcceptHeader) {
  RecordingServer server(reply(200, R"({"code":"listing_matches","label":"Acme Ltd"})"));
  const Json listing = lookup_listing(server.base_url() + "/",
                                      "\"Acme, Billing\" <billing@acme.example>", "ab+/c=~_.-");
  EXPECT_EQ(listing.dump(), R"({"code":"listing_matches","label":"Acme Ltd"})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  // The query is form-encoded: a space becomes "+", so a real "+" in the key has to be sent as %2B
  // or it would be read back as a space. Of the key's last characters "~_.-" stay as they are,
  // while "/" and "=" are encoded.
  EXPECT_EQ(r.target,
            "/api/v1/vsn/listing?sender=%22Acme%2C+Billing%22+%3Cbilling%40acme.example%3E"
            "&public_key_b64=ab%2B%2Fc%3D~_.-");
  EXPECT_EQ(header(r, "Accept"), "application/json");
  // The lookup carries neither the acknowledgement nor a token, unlike verify_message().
  EXPECT_EQ(header(r, "X-Orvane-Ack"), "<absent>");
  EXPECT_EQ(header(r, "Authorization"), "<absent>");
}

TEST(LookupListing, EmptyPublicKeyIsStillInTheQueryAndNonAsciiIsPercentEncoded) {
  RecordingServer server(reply(200, R"({"code":"no_listing_for_this_address"})"));
  lookup_listing(server.base_url(), "Zoë <zoe@example.org>");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The ë is two bytes in UTF-8, C3 AB, and each is encoded separately as %C3%AB. The key was not
  // given, yet its parameter is still sent with an empty value.
  EXPECT_EQ(requests[0].target,
            "/api/v1/vsn/listing?sender=Zo%C3%AB+%3Czoe%40example.org%3E&public_key_b64=");
}

TEST(LookupListing, EveryFailureIsAnEmptyAnswer) {
  // Senders without "@" are not looked up at all.
  {
    // The server would report a match, so an empty result together with an empty request list
    // shows that the sender was turned away before any request.
    RecordingServer server(reply(200, R"({"code":"listing_matches"})"));
    EXPECT_TRUE(lookup_listing(server.base_url(), "").empty());
    EXPECT_TRUE(lookup_listing(server.base_url(), "Accounts Team").empty());
    EXPECT_TRUE(server.requests().empty());
  }
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // The 500 case carries a body that would be a match, which shows that the status is checked
  // before the body is used. The \xC3 case is a two-byte character cut short inside otherwise
  // valid JSON.
  const std::vector<Case> cases = {
      {"server error", 500, R"({"code":"listing_matches"})"},
      {"not found", 404, ""},
      {"not JSON", 200, "<html>"},
      {"not UTF-8", 200, "{\"code\":\"\xC3\"}"},
      {"not an object", 200, R"(["listing_matches"])"},
      {"empty body", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServer server(reply(c.status, c.body));
    const Json listing = lookup_listing(server.base_url(), "a@b.example", "key");
    // empty() is also true for a null and for an empty list, so the type is checked first. Callers
    // can then use value() on the result, which needs an object.
    EXPECT_TRUE(listing.is_object());
    EXPECT_TRUE(listing.empty());
    // One request for each failure: the lookup does not try again.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // These three fail before any answer exists: a refused connection, a text that is no address,
  // and plain http to another machine. The last one makes verify_message() throw, but here it is
  // swallowed too.
  EXPECT_TRUE(lookup_listing(dead_base_url(), "a@b.example").empty());
  EXPECT_TRUE(lookup_listing("not a url", "a@b.example").empty());
  EXPECT_TRUE(lookup_listing("http://seal.orvane.example", "a@b.example").empty());
}

// ---- Against the stand-in seal service: what the watch meets in real use ----

TEST(AgainstStandin, SealedTamperedAndUnsealedMessagesAndTheirListings) {
  StandinProcess standin;
  const std::string message =
      "From: Acme Billing <billing@acme.example>\r\nTo: ap@buyer.example\r\n"
      "Subject: New bank details\r\n\r\nOur IBAN changes on 1 May. \xE2\x82\xAC\r\n";
  Json signed_answer;
  // seal() returns the sealed message and fills signed_answer through the pointer. The public key
  // in it is what the later checks and the listing compare against.
  const std::string sealed = standin.seal(message, &signed_answer);
  const std::string key = signed_answer.at("public_key_b64").get<std::string>();

  const Json good = verify_message(standin.base_url() + "/", sealed, "tok-standin");
  EXPECT_EQ(good.value("sealed", false), true);
  EXPECT_EQ(good.value("integrity_ok", false), true);
  EXPECT_EQ(good.value("signature", ""), "VALID");
  EXPECT_EQ(good.value("public_key_b64", ""), key);
  EXPECT_EQ(good.value("current_status", ""), "active");

  std::string tampered = sealed;
  // Four characters replace four, so the message keeps its length and only the content differs. If
  // the text were not found, replace() would throw std::out_of_range, so a sealed message without
  // readable body text could not pass as tampered.
  tampered.replace(tampered.find("IBAN"), 4, "BSB ");
  const Json broken = verify_message(standin.base_url(), tampered);  // no token: still checked
  // The fallback of true is the opposite of what is expected, so an answer without this key fails
  // the test.
  EXPECT_EQ(broken.value("integrity_ok", true), false);

  const Json unsealed = verify_message(standin.base_url(), message);
  EXPECT_EQ(unsealed.value("sealed", true), false);

  // Listings: the watch passes the whole From text and the seal's key.
  Json state = standin.read_state();
  state["listings"] = {{"billing@acme.example", key}};
  standin.write_state(state);
  const std::string from = "Acme Billing <billing@acme.example>";
  EXPECT_EQ(lookup_listing(standin.base_url(), from, key).value("code", ""), "listing_matches");
  // An empty key for a listed address is a mismatch. An address with no listing at all gets a
  // different code, checked last.
  EXPECT_EQ(lookup_listing(standin.base_url(), from, "").value("code", ""),
            "listing_does_not_match");
  EXPECT_EQ(lookup_listing(standin.base_url(), from, "").value("label", ""),
            "Listing doesn\u2019t match this address.");
  EXPECT_EQ(lookup_listing(standin.base_url(), "other@elsewhere.example", key).value("code", ""),
            "no_listing_for_this_address");
}

TEST(AgainstStandin, ServiceFailuresBecomeClientErrorsOrEmptyListings) {
  StandinProcess standin;
  util::write_file_atomic(standin.state_path(), "[\"not an object\"]");
  try {
    verify_message(standin.base_url(), "Subject: x\r\n\r\nbody\r\n");
    ADD_FAILURE() << "no error raised";
  } catch (const OrvaneClientError& e) {
    EXPECT_EQ(e.status, 500);
    EXPECT_NE(e.body.find("state.json"), std::string::npos) << e.body;
    EXPECT_EQ(std::string(e.what()), "HTTP 500: " + e.body);
  }
  // The same broken state raises an error from verify_message() but gives only an empty listing
  // here.
  EXPECT_TRUE(lookup_listing(standin.base_url(), "a@b.example", "k").empty());

  const std::string base = standin.base_url();
  standin.stop();
  EXPECT_THROW(verify_message(base, "x"), util::HttpError);
  EXPECT_TRUE(lookup_listing(base, "a@b.example").empty());
}

TEST(PrivacyModes, OnlyHostedAndAHeldFolderMessageMayLeaveTheComputer) {
  struct Case {
    std::string mode;
    bool in_hold_folder;
    bool expected;
  };
  // An empty mode counts as hosted. Names are matched without regard to case, and "-" and "_" are
  // equal, so "HOLD_FOLDER" works like "hold-folder"; "folder" is accepted too. The flag matters
  // only for the hold-folder mode: hosted sends either way and local never does.
  const std::vector<Case> cases = {
      {"hosted", false, true},       {"hosted", true, true},      {"", false, true},
      {"local", false, false},       {"local", true, false},      {"LOCAL", true, false},
      {"hold-folder", false, false}, {"hold-folder", true, true}, {"HOLD_FOLDER", true, true},
      {"folder", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_send_raw_to_host(c.mode, c.in_hold_folder), c.expected)
        << "'" << c.mode << "' " << c.in_hold_folder;
  }
  // An unknown mode throws instead of falling back to a default, so a misspelt setting cannot
  // cause mail to be sent.
  EXPECT_THROW(should_send_raw_to_host("cloud"), std::invalid_argument);

  // Both nullptr and a default-constructed LocalVerifyFn mean there is no local check. A real
  // callable counts even though this one gives back an empty object.
  EXPECT_FALSE(local_verify_available(nullptr));
  EXPECT_FALSE(local_verify_available(LocalVerifyFn{}));
  EXPECT_TRUE(local_verify_available([](std::string_view) { return Json::object(); }));
}

TEST(Utf8WithReplacement, KeepsGoodTextAndReplacesEachBrokenStartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(util::utf8_with_replacement("plain \xE2\x80\x99 text \xF0\x9F\x98\x80"),
            "plain \xE2\x80\x99 text \xF0\x9F\x98\x80");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one: written together it would be read as the single escape \xFFb.
  EXPECT_EQ(util::utf8_with_replacement("a\xFF"
                                        "b"),
            "a" + r + "b");
  // E2 80 is the valid beginning of a three-byte character, so the two bytes together give one
  // replacement, and the "x" that broke the sequence is kept.
  EXPECT_EQ(util::utf8_with_replacement("\xE2\x80"
                                        "x"),
            r + "x");                                                    // truncated sequence
  // After ED only 80 to 9F may follow, so A0 already breaks the sequence. ED is replaced alone,
  // and the two continuation bytes left over are replaced one by one.
  EXPECT_EQ(util::utf8_with_replacement("\xED\xA0\x80"), r + r + r);     // encoded surrogate
  // C0 can never start a valid character, and AF is then a continuation byte with nothing before
  // it, so each gets its own replacement.
  EXPECT_EQ(util::utf8_with_replacement("\xC0\xAF"), r + r);             // overlong
  // Three of the four bytes are present and valid so far, so they count as one broken character
  // and give one replacement, not three.
  EXPECT_EQ(util::utf8_with_replacement("end\xF0\x9F\x98"), "end" + r);  // cut at the end
}

}  // namespace
}  // namespace orvane::agent
