// Round trips over HTTP against the real orvane-standin program, started per test on a free
// loopback port with its own data folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "support/standin_process.hpp"

namespace orvane::agent {
namespace {

using util::Json;

// Sent as X-Orvane-Ack with the sign and verify requests here. The sign endpoint compares it: the
// test that sends "old-version" in its place gets 400, so this text has to match what the program
// expects.
constexpr const char* kAck = "ihaoh-vvbbwnyhcz-6445-21-01";

// The tests edit this text by exact fragments, so rewording it breaks their replacements. "Invoice
// 4471" with a capital occurs only in the subject and "invoice 4471 to" only in the body, which
// lets a case change one without the other. The folded Subject and the X-Mailer line serve the
// cases that must leave integrity intact.
const std::string kMessage =
    "From: Alice Payables <alice@vendor.example>\r\n"
    "To: bob@buyer.example\r\n"
    "Subject: Invoice 4471\r\n"
    " for March\r\n"
    "Date: Mon, 02 Mar 2026 09:00:00 +0000\r\n"
    "Message-ID: <4471@vendor.example>\r\n"
    "X-Mailer: Example Mail\r\n"
    "\r\n"
    "Please pay invoice 4471 to the account on file.\r\n"
    "Thanks, Alice\r\n";

// Each test gets a new fixture object and so its own program and state. Helpers that build
// requests reach the program through server_, so a test may call start() again midway and the
// later requests go to the new one.
class StandinTest : public ::testing::Test {
 protected:
  // Built anew on each call, so it picks up the port of whichever process server_ holds at that
  // moment. A client kept across start() would still point at the earlier port.
  httplib::Client client() { return httplib::Client("127.0.0.1", server_->port()); }

  // The result is empty when no HTTP answer arrived at all, so callers test it before they read
  // status or body. An error status such as 400 still counts as an answer.
  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {}) {
    auto c = client();
    return c.Post(path.c_str(), headers, body, "application/json");
  }

  // Hands back the raw result without judging the status, which lets the refusal tests look at
  // 400, 401, 403 and 500. Tests that need a seal go through sign_ok instead.
  httplib::Result sign_raw(const std::string& raw, const std::string& token = "token-a") {
    Json body{{"eml_base64", util::base64_encode(raw)},
              {"selector", "desktop-submit"},
              {"return_private_key", false}};
    return post("/api/v1/email/sign", util::dump_line(body),
                {{"Authorization", "Bearer " + token}, {"X-Orvane-Ack", kAck}});
  }

  // Signs and returns the sign response; fails the test on anything but 200.
  Json sign_ok(const std::string& raw, const std::string& token = "token-a") {
    auto res = sign_raw(raw, token);
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns Json. The explicit check after it keeps an empty result from being
    // dereferenced.
    EXPECT_TRUE(res);
    if (!res) return Json::object();
    EXPECT_EQ(res->status, 200) << res->body;
    return util::parse_json(res->body);
  }

  // at() throws when the field is missing, so a refused signing ends the test here instead of
  // passing an empty message on to the later checks.
  static std::string sealed_bytes(const Json& sign_response) {
    return util::base64_decode(sign_response.at("eml_base64").get<std::string>());
  }

  // Sends the message as base64, so CR, LF and tabs reach the program exactly as the test wrote
  // them; the line-ending and folding cases rely on that. With no HTTP answer it records a failure
  // and returns an empty object, which makes the callers' value() lookups fall back to their
  // defaults.
  Json verify(const std::string& raw) {
    Json body{
        {"eml", util::base64_encode(raw)}, {"eml_encoding", "base64"}, {"record_evidence", false}};
    auto res = post("/api/v1/email/verify", util::dump_line(body), {{"X-Orvane-Ack", kAck}});
    EXPECT_TRUE(res);
    if (!res) return Json::object();
    EXPECT_EQ(res->status, 200) << res->body;
    return util::parse_json(res->body);
  }

  Json listing(const std::string& sender, const std::string& key) {
    auto c = client();
    // Form encoding is needed for both values: a sender may hold spaces and angle brackets, and
    // base64 may hold "+", which a query string would otherwise turn into a space.
    const std::string path =
        "/api/v1/vsn/listing?" + util::form_encode({{"sender", sender}, {"public_key_b64", key}});
    auto res = c.Get(path.c_str(), {{"Accept", "application/json"}});
    EXPECT_TRUE(res);
    if (!res) return Json::object();
    EXPECT_EQ(res->status, 200) << res->body;
    return util::parse_json(res->body);
  }

  // Replaces the running program. The new process is constructed before the assignment destroys
  // the old one, so the two overlap briefly; separate ports and data folders keep them apart.
  // Keys, nonces and enrolments of the old one are gone for the test afterwards.
  void start(std::optional<Json> state = std::nullopt) {
    StandinOptions options;
    options.initial_state = std::move(state);
    server_ = std::make_unique<StandinProcess>(options);
  }

  // Runs before each test body, so a test that calls start() with its own state is already
  // replacing a program started with the default options.
  void SetUp() override { start(); }

  std::unique_ptr<StandinProcess> server_;
};

// Changes the first match only. A missing fragment is recorded as a failure, because the text
// would otherwise come back unchanged and a tampering case would be checking an untouched message.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(StandinTest, SealPrependsOneHeaderAndVerifiesClean) {
  const Json signed_answer = sign_ok(kMessage);
  const std::string sealed = sealed_bytes(signed_answer);

  // Nothing of the message changes: one header field in front, the original bytes after it.
  ASSERT_GT(sealed.size(), kMessage.size());
  EXPECT_EQ(sealed.substr(sealed.size() - kMessage.size()), kMessage);
  // The seal is whatever stands in front of the original bytes. The size assertion above keeps
  // this subtraction from wrapping around.
  const std::string added = sealed.substr(0, sealed.size() - kMessage.size());
  // rfind with position 0 can match only at the very start, so this is a prefix test and 0 is its
  // one passing result.
  EXPECT_EQ(added.rfind("Orvane-Seal: ", 0), 0u) << added;
  for (const char* tag : {"kid=", "n=", "t=", "h=", "s="})
    EXPECT_NE(added.find(tag), std::string::npos) << tag;

  const Json result = verify(sealed);
  // The default is a null Json, so a missing field differs from both true and false and cannot
  // pass as either.
  EXPECT_EQ(result.value("sealed", Json()), Json(true));
  EXPECT_EQ(result.value("integrity_ok", Json()), Json(true));
  EXPECT_EQ(result.value("signature", ""), "VALID");
  EXPECT_EQ(result.value("current_status", ""), "active");
  // The two defaults differ on purpose of the comparison: if both answers lacked the key, ""
  // against "?" would still fail.
  EXPECT_EQ(result.value("public_key_b64", ""), signed_answer.value("public_key_b64", "?"));
  EXPECT_NE(result.value("replay", ""), "SUSPECTED_REPLAY");
  // token-a is enrolled for vendor.example: its seal is the one listed for Alice.
  EXPECT_EQ(result.value("listing_code", ""), "listing_matches");

  // The data folder holds keys and the nonce, never the message body.
  const std::string state_text = util::read_file(server_->state_path());
  EXPECT_EQ(state_text.find("Please pay"), std::string::npos);
  EXPECT_EQ(state_text.find("token-a"), std::string::npos) << "the token is kept only as a digest";
  // Masking with group_all leaves just the group's read, write and execute bits, so the owner's
  // own access does not affect the comparison.
  EXPECT_EQ(std::filesystem::status(server_->state_path()).permissions() &
                std::filesystem::perms::group_all,
            std::filesystem::perms::none);
}

// Two answers are kept apart here: integrity_ok says whether the message still matches the seal,
// signature whether the seal itself is genuine. Editing the message turns the first false and
// leaves the second VALID; editing the seal's digests makes the signature INVALID.
TEST_F(StandinTest, IntegrityFollowsTheProtectedPartsOnlyAndNamesTheChangedOnes) {
  const std::string sealed = sealed_bytes(sign_ok(kMessage));
  struct Case {
    const char* name;
    std::string message;
    bool integrity_ok;
    Json changed;  // the answer's changed_parts; null: not given
  };
  // Drops each CR, in the seal header as well as in the message, as a store that keeps bare LF
  // line ends would.
  std::string lf_only;
  for (char c : sealed) {
    if (c != '\r') lf_only += c;
  }
  // Json{"body"} is an array with one string, and arrays compare in order, so a change to both
  // parts must be reported as subject, then body. The refolded subject moves the line break from
  // before "for" to after it; the words stay the same and only white space differs, hence no
  // change is reported.
  const Case cases[] = {
      {"one body byte", replace_once(sealed, "invoice 4471 to", "invoice 4472 to"), false,
       Json{"body"}},
      {"subject", replace_once(sealed, "Subject: Invoice 4471", "Subject: Invoice 4472"), false,
       Json{"subject"}},
      {"To", replace_once(sealed, "To: bob@buyer.example", "To: eve@buyer.example"), false,
       Json{"to"}},
      {"added Cc", replace_once(sealed, "Date:", "Cc: eve@attacker.example\r\nDate:"), false,
       Json{"cc"}},
      {"second From", replace_once(sealed, "Date:", "From: eve@attacker.example\r\nDate:"), false,
       Json{"from"}},
      {"subject and body",
       replace_once(replace_once(sealed, "Subject: Invoice 4471", "Subject: Invoice 4472"),
                    "invoice 4471 to", "invoice 4472 to"),
       false, Json{"subject", "body"}},
      {"appended body line", sealed + "New bank: 12345678\r\n", false, Json{"body"}},
      {"unprotected header", replace_once(sealed, "X-Mailer: Example Mail", "X-Mailer: Other"),
       true, Json()},
      {"refolded subject",
       replace_once(sealed, "Invoice 4471\r\n for March", "Invoice 4471 for\r\n\t March"), true,
       Json()},
      {"LF line endings", lf_only, true, Json()},
      {"blank lines at the end", sealed + "\r\n\r\n", true, Json()},
  };
  for (const auto& c : cases) {
    const Json result = verify(c.message);
    EXPECT_EQ(result.value("integrity_ok", Json()), Json(c.integrity_ok))
        << c.name << ": " << util::dump_line(result);
    EXPECT_EQ(result.value("signature", ""), "VALID") << c.name;
    EXPECT_EQ(result.value("changed_parts", Json()), c.changed) << c.name;
  }
  // The part digests are signed: rewriting them to hide a change breaks the signature.
  const std::size_t p = sealed.find(" p=from:") + 8;
  ASSERT_NE(p, std::string::npos + 8);
  std::string rewritten = sealed;
  // Picks '1' only when the character is already '0', so the digest is sure to differ from the
  // signed one.
  rewritten[p] = rewritten[p] == '0' ? '1' : '0';
  EXPECT_EQ(verify(rewritten).value("signature", ""), "INVALID");
}

TEST_F(StandinTest, ForgedSealIsInvalid) {
  const std::string sealed = sealed_bytes(sign_ok(kMessage));
  // Skips the 3 characters of " h=" to land on the first character of the hash value.
  const auto h = sealed.find(" h=") + 3;
  std::string forged_hash = sealed;
  forged_hash[h] = forged_hash[h] == 'A' ? 'B' : 'A';  // a seal rewritten for other content
  // Puts two characters in front of the key id, so the seal names a different id while its other
  // tags stay as signed.
  std::string unknown_key = replace_once(sealed, "kid=", "kid=00");
  // Renames the signature tag, leaving a seal header with no s= in it. It must still be answered
  // as sealed but INVALID, not as an unsealed message.
  const std::string broken = replace_once(sealed, " s=", " x=");

  for (const auto& message : {forged_hash, unknown_key, broken}) {
    const Json result = verify(message);
    EXPECT_EQ(result.value("sealed", Json()), Json(true)) << util::dump_line(result);
    EXPECT_EQ(result.value("signature", ""), "INVALID") << util::dump_line(result);
    // A seal whose signature fails must not lead to a replay suspicion, even though the forged
    // copies still carry the nonce of the real one.
    EXPECT_NE(result.value("replay", ""), "SUSPECTED_REPLAY");
  }
}

TEST_F(StandinTest, KeyStatusComesFromStateJsonOnEveryRequest) {
  const Json signed_answer = sign_ok(kMessage);
  const std::string key_id = signed_answer.at("key_id").get<std::string>();

  // Signing has to come first, since it puts the key's entry into the state. The edit is then made
  // while the program runs, and the next request must see it without a restart.
  Json state = server_->read_state();
  state["keys"][key_id]["status"] = "revoked";
  server_->write_state(state);

  // This seal was made before the key was revoked. Its signature stays VALID, and the revocation
  // shows only in current_status.
  const Json result = verify(sealed_bytes(signed_answer));
  EXPECT_EQ(result.value("current_status", ""), "revoked");
  EXPECT_EQ(result.value("signature", ""), "VALID");

  // A revoked key seals nothing more.
  auto again = sign_raw(kMessage);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_TRUE(util::parse_json(again->body).contains("error"));
}

// The order of the verify calls matters: the first one ties the nonce to bob, and later ones are
// judged against that. Verifying the altered copy first would make carol the first recipient.
TEST_F(StandinTest, SameSealForAnotherRecipientIsSuspectedReplay) {
  const std::string sealed = sealed_bytes(sign_ok(kMessage));
  EXPECT_EQ(verify(sealed).value("replay", ""), "NONE");
  EXPECT_EQ(verify(sealed).value("replay", ""), "NONE")
      << "seeing the same delivery again is no replay";

  const std::string other_to =
      replace_once(sealed, "To: bob@buyer.example", "To: carol@elsewhere.example");
  const Json replayed = verify(other_to);
  EXPECT_EQ(replayed.value("replay", ""), "SUSPECTED_REPLAY");
  // The answer says whom the seal was first seen with, and when.
  EXPECT_EQ(replayed.value("first_recipient", ""), "bob@buyer.example");
  EXPECT_TRUE(replayed.value("first_seen_at", "").ends_with("Z")) << util::dump_line(replayed);
  EXPECT_FALSE(verify(sealed).contains("first_recipient")) << "no replay, no first recipient";

  // Only the nonce, its To and when it was first seen are kept.
  Json state = server_->read_state();
  // Four verifies have run by now, one of them for another recipient, and there is still a single
  // entry: a repeat or a suspected replay adds none.
  ASSERT_EQ(state.at("nonces").size(), 1u);
  const Json kept = state.at("nonces").begin().value();
  EXPECT_EQ(kept.at("to"), "bob@buyer.example");
  EXPECT_EQ(kept.size(), 2u);

  // Nonces are remembered for a window from their first sighting: one first seen 31 days ago is
  // forgotten by the next verify, one seen 29 days ago is kept, and one from an older state file
  // (the To alone) is kept and still catches its reuse.
  const std::string nonce = state.at("nonces").begin().key();
  // Seen times are in seconds. The planted entries are counted back from this one, 31 * 86400 =
  // 2678400 and 29 * 86400 = 2505600 seconds, and so fall on either side of the window's limit.
  const std::int64_t first_seen = kept.at("seen").get<std::int64_t>();
  state["nonces"]["expired"] = Json{{"to", "x@y.example"}, {"seen", first_seen - 31 * 86400}};
  state["nonces"]["recent"] = Json{{"to", "x@y.example"}, {"seen", first_seen - 29 * 86400}};
  // Overwrites the entry's object with a plain string, the older form. The last check of this test
  // reads "to" from it again, so the verify in between must also have rewritten it as an object.
  state["nonces"][nonce] = "bob@buyer.example";
  server_->write_state(state);
  EXPECT_EQ(verify(other_to).value("replay", ""), "SUSPECTED_REPLAY");
  const Json nonces = server_->read_state().at("nonces");
  EXPECT_FALSE(nonces.contains("expired"));
  EXPECT_TRUE(nonces.contains("recent"));
  EXPECT_EQ(nonces.at(nonce).at("to"), "bob@buyer.example");
}

// A token seals only for what it is enrolled for, and the listing of an address holds the keys
// of the tokens enrolled for it (and a hand-written listing): Mallory, enrolled for her own
// domain, cannot seal in Alice's name, and a key that sealed while an enrolment allowed it is
// not Alice's once it no longer does.
TEST_F(StandinTest, TokensSealOnlyForTheirEnrolmentAndListingsFollowIt) {
  // A sender rule that starts with "@" covers a whole domain, and one without it covers a single
  // address. The third entry is written out by hand with mixed case, for the later check with a
  // lower-case From.
  start(Json{
      {"enrolments", Json::array({enrolment("token-a", {"@vendor.example"}),
                                  enrolment("token-m", {"mallory@evil.example"}),
                                  Json{{"token", "token-h"}, {"senders", {"HQ@Corp.example"}}}})}});
  const Json alice = sign_ok(kMessage, "token-a");
  const std::string alice_key = alice.at("public_key_b64").get<std::string>();
  // Only the address changes and the display name still says Alice Payables. Signing succeeds for
  // token-m, so the enrolment is matched against the address and not the name.
  const std::string mallory_from =
      replace_once(kMessage, "alice@vendor.example", "mallory@evil.example");
  const std::string mallory_key = sign_ok(mallory_from, "token-m").at("public_key_b64");

  // The expected status separates two kinds of refusal: 400 when the From does not give one clear
  // address, 403 when it does but the token is not enrolled for it.
  struct Refusal {
    const char* name;
    std::string message;
    std::string token;
    int status;
  };
  // The domain must match as a whole: mail.vendor.example and vendor.example.evil.example both
  // contain vendor.example and both get 403. In the comment case token-m is enrolled for the
  // address outside the brackets, yet the answer is 400, so an ambiguous From is refused before
  // enrolment can help it.
  const Refusal refusals[] = {
      {"another sender's address", kMessage, "token-m", 403},
      {"a sub-domain of the enrolled domain",
       replace_once(kMessage, "alice@vendor.example", "alice@mail.vendor.example"), "token-a", 403},
      {"the enrolled domain inside a longer one",
       replace_once(kMessage, "alice@vendor.example", "alice@vendor.example.evil.example"),
       "token-a", 403},
      {"a second address in the From",
       replace_once(kMessage, "<alice@vendor.example>", "<alice@vendor.example>, eve@evil.example"),
       "token-a", 400},
      {"a second From field", replace_once(kMessage, "To:", "From: eve@evil.example\r\nTo:"),
       "token-a", 400},
      {"no From at all",
       replace_once(kMessage, "From: Alice Payables <alice@vendor.example>\r\n", ""), "token-a",
       400},
      {"an address hidden in a comment",
       replace_once(kMessage, "From: Alice Payables <alice@vendor.example>",
                    "From: mallory@evil.example (Alice <alice@vendor.example>)"),
       "token-m", 400},
      {"a token with no enrolment", kMessage, "token-x", 403},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    auto res = sign_raw(refusal.message, refusal.token);
    // ASSERT leaves the whole test, not just this round of the loop, so a program that stops
    // answering skips the remaining checks.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, refusal.status) << res->body;
    EXPECT_FALSE(util::parse_json(res->body).value("error", "").empty());
  }
  // An address rule is compared as a bare address, whatever its case; the token may be written
  // in the file as itself.
  EXPECT_FALSE(sign_ok(replace_once(kMessage, "alice@vendor.example", "hq@corp.example"), "token-h")
                   .value("eml_base64", "")
                   .empty());

  const std::string from = "Alice Payables <Alice@Vendor.example>";
  // Compares the whole object, so an extra or missing field in the answer fails as well as a wrong
  // code.
  EXPECT_EQ(listing(from, alice_key),
            (Json{{"code", "listing_matches"}, {"label", "Listed for this address."}}));
  EXPECT_EQ(listing(from, mallory_key),
            (Json{{"code", "listing_does_not_match"},
                  {"label", "Listing doesn\u2019t match this address."}}));
  // An empty key is answered as a mismatch, not as an unlisted address, because the address does
  // have a listing.
  EXPECT_EQ(listing(from, ""), (Json{{"code", "listing_does_not_match"},
                                     {"label", "Listing doesn\u2019t match this address."}}));
  EXPECT_EQ(listing("Mallory <mallory@evil.example>", mallory_key).value("code", ""),
            "listing_matches");
  // Mallory's rule names one address, so another address in the same domain has no listing,
  // although the key belongs to a token enrolled there.
  EXPECT_EQ(listing("other@evil.example", mallory_key),
            (Json{{"code", "no_listing_for_this_address"}, {"label", "Not listed."}}));

  // Verify gives the same listing for the From.
  EXPECT_EQ(verify(sealed_bytes(alice)).value("listing_code", ""), "listing_matches");
  // Mallory enrolled for vendor.example once, sealed Alice's address, and lost that enrolment:
  // her seal still verifies, and is not the one listed for Alice.
  server_->enrol("token-m", {"@vendor.example"});
  const std::string spoof = replace_once(kMessage, "Subject:", "X-Note: spoof\r\nSubject:");
  const Json spoof_sealed = sign_ok(spoof, "token-m");
  server_->enrol("token-m", {}, false);
  server_->enrol("token-m", {"mallory@evil.example"});
  const Json result = verify(sealed_bytes(spoof_sealed));
  EXPECT_EQ(result.value("signature", ""), "VALID");
  EXPECT_EQ(result.value("listing_code", ""), "listing_does_not_match");
  EXPECT_EQ(result.value("listing_label", ""), "Listing doesn\u2019t match this address.");
  // With no token enrolled for vendor.example at all, the address is simply not listed.
  server_->enrol("token-a", {}, false);
  EXPECT_FALSE(verify(sealed_bytes(spoof_sealed)).contains("listing_code"));
  EXPECT_EQ(listing(from, mallory_key).value("code", ""), "no_listing_for_this_address");

  // A hand-written listing pins a key for an address as well.
  Json state = server_->read_state();
  // By now no token is enrolled for vendor.example, so the match and the mismatch below can come
  // only from this entry. It is written in mixed case like the queried address.
  state["listings"] = Json{{"Alice@Vendor.example", alice_key}};
  server_->write_state(state);
  EXPECT_EQ(listing(from, alice_key).value("code", ""), "listing_matches");
  EXPECT_EQ(listing(from, mallory_key).value("code", ""), "listing_does_not_match");

  // An enrolment list the service cannot read is the file's fault, and said so.
  state["enrolments"] = Json{{"token-a", "@vendor.example"}};
  server_->write_state(state);
  auto broken = sign_raw(kMessage, "token-a");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_NE(broken->body.find("enrolments"), std::string::npos) << broken->body;
}

TEST_F(StandinTest, UnsealedMessageIsNotSealed) {
  const Json result = verify(kMessage);
  EXPECT_EQ(result.value("sealed", Json()), Json(false));
  // Without a seal these fields are left out altogether; a false or an INVALID here would read as
  // a failed check.
  EXPECT_FALSE(result.contains("integrity_ok"));
  EXPECT_FALSE(result.contains("signature"));
}

TEST_F(StandinTest, SignNeedsAListedTokenAndTheAcknowledgement) {
  // With a "tokens" list in the state, a token outside it gets 401. In the enrolment test, whose
  // state has no such list, the unknown token-x gets 403 instead, so both settings take part in
  // the answer.
  start(Json{{"tokens", Json::array({"good-token"})},
             {"enrolments", Json::array({enrolment("good-token", {"@vendor.example"})})}});

  auto unknown = sign_raw(kMessage, "other-token");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 401);
  EXPECT_FALSE(util::parse_json(unknown->body).value("error", "").empty());

  auto none = post("/api/v1/email/sign",
                   util::dump_line(Json{{"eml_base64", util::base64_encode(kMessage)}}),
                   {{"X-Orvane-Ack", kAck}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);

  auto no_ack = post("/api/v1/email/sign",
                     util::dump_line(Json{{"eml_base64", util::base64_encode(kMessage)}}),
                     {{"Authorization", "Bearer good-token"}, {"X-Orvane-Ack", "old-version"}});
  ASSERT_TRUE(no_ack);
  EXPECT_EQ(no_ack->status, 400);

  // Signs with the right token and acknowledgement against the same program, which shows that the
  // refusals above came from the changed parts and not from the setup.
  EXPECT_EQ(verify(sealed_bytes(sign_ok(kMessage, "good-token"))).value("signature", ""), "VALID");
}

// Sends separate fields in place of eml_base64, so the program has to build the message before it
// can seal it.
TEST_F(StandinTest, StructuredSignFormIsSealedToo) {
  start(Json{{"enrolments", Json::array({enrolment("t", {"alice@vendor.example"})})}});
  Json fields{{"from_address", "alice@vendor.example"},
              {"to_address", "bob@buyer.example"},
              {"subject", "Invoice"},
              {"body", "Pay as usual."},
              {"selector", "outlook-addin"},
              {"return_private_key", false},
              {"enroll", false}};
  const httplib::Headers headers{{"Authorization", "Bearer t"}, {"X-Orvane-Ack", kAck}};
  auto res = post("/api/v1/email/sign", util::dump_line(fields), headers);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string sealed = sealed_bytes(util::parse_json(res->body));
  // The leading line break requires Subject to be a header line of its own and not text inside
  // another field.
  EXPECT_NE(sealed.find("\r\nSubject: Invoice\r\n"), std::string::npos);
  EXPECT_EQ(verify(sealed).value("integrity_ok", Json()), Json(true));
  EXPECT_FALSE(util::parse_json(res->body).contains("private_key_b64"));

  fields["from_address"] = "not-an-address";
  auto bad = post("/api/v1/email/sign", util::dump_line(fields), headers);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(util::parse_json(bad->body).value("error", ""), "From must be a real email address.");

  fields["from_address"] = "alice@vendor.example";
  // If it were copied into the message as it stands, the line break would end the Subject and
  // start a Bcc header of the caller's choosing. The request must be refused, not sealed.
  fields["subject"] = "Invoice\r\nBcc: eve@attacker.example";
  auto injected = post("/api/v1/email/sign", util::dump_line(fields), headers);
  ASSERT_TRUE(injected);
  EXPECT_EQ(injected->status, 400);
}

TEST_F(StandinTest, BadInputIsA400WithError) {
  const httplib::Headers sign_headers{{"Authorization", "Bearer t"}, {"X-Orvane-Ack", kAck}};
  const httplib::Headers verify_headers{{"X-Orvane-Ack", kAck}};
  struct Case {
    const char* path;
    std::string body;
    // Points at one of the two header sets above, which outlive the table, so the rows share them
    // without copying.
    const httplib::Headers* headers;
  };
  // "QUJD" is already a full group of four base64 characters, so the "==" after it is surplus
  // padding and must be refused. An empty message is refused for signing, whereas the last check
  // of this test shows that verify accepts one and answers that it is not sealed.
  const Case cases[] = {
      {"/api/v1/email/verify", "not json", &verify_headers},
      {"/api/v1/email/verify", "[1, 2]", &verify_headers},
      {"/api/v1/email/verify", R"({"eml_encoding": "base64"})", &verify_headers},
      {"/api/v1/email/verify", R"({"eml": "***", "eml_encoding": "base64"})", &verify_headers},
      {"/api/v1/email/verify", R"({"eml": 42})", &verify_headers},
      {"/api/v1/email/verify", R"({"eml": "", "eml_encoding": "quoted-printable"})",
       &verify_headers},
      {"/api/v1/email/sign", "{", &sign_headers},
      {"/api/v1/email/sign", R"({"selector": "desktop-submit"})", &sign_headers},
      {"/api/v1/email/sign", R"({"eml_base64": "QUJD=="})", &sign_headers},
      {"/api/v1/email/sign", R"({"eml_base64": ""})", &sign_headers},
      {"/api/v1/account/desktop/heartbeat", R"({"mailbox": "no-at-sign"})", &sign_headers},
  };
  for (const auto& c : cases) {
    auto res = post(c.path, c.body, *c.headers);
    ASSERT_TRUE(res) << c.path << " " << c.body;
    EXPECT_EQ(res->status, 400) << c.path << " " << c.body << " -> " << res->body;
    EXPECT_FALSE(util::parse_json(res->body).value("error", "").empty()) << res->body;
  }
  auto c = client();
  auto no_sender = c.Get("/api/v1/vsn/listing");
  ASSERT_TRUE(no_sender);
  EXPECT_EQ(no_sender->status, 400);
  EXPECT_EQ(verify("").value("sealed", Json()), Json(false)) << "still serving after bad input";
}

TEST_F(StandinTest, BrokenStateFileIsReportedNotOverwritten) {
  // Replaces the state under the running program. Signing needs to store a key, so it is the
  // request that would be tempted to write a fresh file over the damaged one.
  util::write_file_atomic(server_->state_path(), "{ not json");
  auto res = sign_raw(kMessage);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_NE(util::parse_json(res->body).value("error", "").find("state.json"), std::string::npos);
  EXPECT_EQ(util::read_file(server_->state_path()), "{ not json");
}

TEST_F(StandinTest, AccountServicesAndPages) {
  const httplib::Headers auth{{"Authorization", "Bearer token-a"}, {"Accept", "application/json"}};
  // This heartbeat creates the roster row read below. Both requests must use the same token, since
  // the roster is kept apart by token.
  auto beat =
      post("/api/v1/account/desktop/heartbeat",
           util::dump_line(
               Json{{"mailbox", "ap@buyer.example"}, {"status", "alert"}, {"app_version", "1.2"}}),
           auth);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->status, 200) << beat->body;

  auto c = client();
  auto roster = c.Get("/api/v1/account/desktop/roster", auth);
  ASSERT_TRUE(roster);
  ASSERT_EQ(roster->status, 200);
  const Json rows = util::parse_json(roster->body).at("mailboxes");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value("mailbox", ""), "ap@buyer.example");
  EXPECT_EQ(rows[0].value("status", ""), "alert");
  EXPECT_TRUE(rows[0].contains("mode"));
  EXPECT_TRUE(rows[0].contains("last_seen"));

  auto other = c.Get("/api/v1/account/desktop/roster", {{"Authorization", "Bearer token-b"}});
  ASSERT_TRUE(other);
  EXPECT_TRUE(util::parse_json(other->body).at("mailboxes").empty())
      << "a token sees only its own mailboxes";
  auto anonymous = c.Get("/api/v1/account/desktop/roster");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  // Sent without an Authorization header and with blank subject and reply_to, and still accepted.
  auto feedback =
      post("/api/v1/feedback",
           util::dump_line(
               Json{{"type", "bug"}, {"content", "It works"}, {"subject", ""}, {"reply_to", ""}}));
  ASSERT_TRUE(feedback);
  EXPECT_EQ(feedback->status, 200);
  EXPECT_EQ(util::parse_json(feedback->body).value("accepted", false), true);
  EXPECT_NE(util::read_file(server_->data_dir() / "feedback.jsonl").find("It works"),
            std::string::npos);

  auto latest = c.Get("/files/latest.json");
  ASSERT_TRUE(latest);
  EXPECT_TRUE(util::parse_json(latest->body).at("files").at("windows").contains("href"));

  // %3C and %3E decode to angle brackets, so an unescaped hint would put a real script tag into
  // the page, which is what the search below looks for.
  auto page = c.Get("/email/verify?hint=%3Cscript%3E");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos) << "the hint is shown escaped";
  for (const char* path : {"/invite?mailbox=a%2Bb%40x.example", "/download"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
}

TEST_F(StandinTest, SigtermEndsWithStatusZero) {
  // A full request first, so the stop that follows acts on a program that has already served and
  // not on one still starting.
  EXPECT_EQ(verify(kMessage).value("sealed", Json()), Json(false));
  // stop() returns the exit status of the process; 0 means it shut down in order and did not
  // simply die from the signal.
  EXPECT_EQ(server_->stop(), 0);
}

}  // namespace
}  // namespace orvane::agent
