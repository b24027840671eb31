// Fernet and scrypt against published known answers (the Fernet format's own test vectors and
// RFC 7914), so our tokens and recovery-key derivation interoperate with other implementations.
#include "agent/vault/fernet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/util/clock.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/vault/kdf.hpp"

namespace orvane::agent {
namespace {

// Runs Fernet, its text encoder, scrypt and the hash and random helpers against JSON fixtures and
// freshly made keys. A fixture test loads its cases and checks their count first, because a loop
// over an empty list would pass without testing anything. The Fernet cases then build a fixed
// clock and a Fernet that reads it on later calls, so advancing the clock ages a token without
// waiting, and the clock has to outlive the Fernet. The other tests make random keys or bytes and
// check properties such as round trips, exact sizes and refusals.
util::Json load_vectors(const std::string& name) {
  return util::parse_json(util::read_file(std::string(ORVANE_TEST_FIXTURES) + "/crypto/" + name));
}

// ASSERT_TRUE needs a function returning void, so a bad time is recorded with EXPECT and value_or
// supplies a default time for the rest of the case.
util::FixedClock clock_at(const util::Json& c) {
  const auto t = util::parse_rfc3339(c.at("now").get<std::string>());
  EXPECT_TRUE(t.has_value());
  return util::FixedClock(t.value_or(util::TimePoint{}));
}

TEST(Fernet, GeneratesThePublishedToken) {
  const util::Json cases = load_vectors("fernet/generate.json");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    util::FixedClock clock = clock_at(c);
    std::string iv;
    // The fixture stores the IV as a list of numbers. The cast keeps the bit pattern, so 200
    // becomes the byte 0xC8 even where char is signed.
    for (const auto& b : c.at("iv")) iv += static_cast<char>(b.get<int>());
    Fernet f(c.at("secret").get<std::string>(), clock);
    EXPECT_EQ(f.encrypt_at(c.at("src").get<std::string>(), clock.now(), iv),
              c.at("token").get<std::string>());
    EXPECT_EQ(util::to_unix_seconds(clock.now()), 499162800);
  }
}

TEST(Fernet, VerifiesThePublishedTokenWithAndWithoutTtl) {
  const util::Json cases = load_vectors("fernet/verify.json");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    util::FixedClock clock = clock_at(c);
    Fernet f(c.at("secret").get<std::string>(), clock);
    const std::string token = c.at("token").get<std::string>();
    EXPECT_EQ(f.decrypt(token, std::chrono::seconds(c.at("ttl_sec").get<int>())),
              c.at("src").get<std::string>());
    // The vault reads tokens decades after they were made.
    clock.advance(std::chrono::hours(24 * 365 * 40));
    EXPECT_EQ(f.decrypt(token), c.at("src").get<std::string>());
    // The clock now stands 40 years on, so the token that just decrypted without a ttl has to fail
    // a 60 second one. The fixture's own ttl must be tested before the advance.
    EXPECT_THROW(f.decrypt(token, std::chrono::seconds(60)), FernetTokenError);
  }
}

TEST(Fernet, RejectsEveryPublishedInvalidToken) {
  const util::Json cases = load_vectors("fernet/invalid.json");
  ASSERT_EQ(cases.size(), 8u);
  for (const auto& c : cases) {
    const std::string desc = c.at("desc").get<std::string>();
    SCOPED_TRACE(desc);
    util::FixedClock clock = clock_at(c);
    Fernet f(c.at("secret").get<std::string>(), clock);
    const std::string token = c.at("token").get<std::string>();
    EXPECT_THROW(f.decrypt(token, std::chrono::seconds(c.at("ttl_sec").get<int>())),
                 FernetTokenError);
    // Only the two age checks depend on the ttl; without one those tokens are fine.
    const bool age_only =
        desc.find("TTL") != std::string::npos || desc.find("far-future") != std::string::npos;
    // The wording of desc picks the expected result, so rewording a fixture description can send
    // its case down the wrong branch.
    if (age_only) {
      EXPECT_NO_THROW(f.decrypt(token));
    } else {
      EXPECT_THROW(f.decrypt(token), FernetTokenError);
    }
  }
}

TEST(Fernet, RoundTripsAnyBytesAndRefusesOtherKeysAndTampering) {
  const Fernet a(Fernet::generate_key());
  const Fernet b(Fernet::generate_key());
  // Covers empty text, a full 16-byte block (padding adds a second block) and binary data. The
  // explicit length keeps the bytes after the leading NUL, where a plain C string would end.
  for (const std::string& plain :
       {std::string(), std::string("x"), std::string(16, 'y'),
        std::string("\0\xff\x80 binary\r\n", 13), std::string(100000, 'z')}) {
    const std::string token = a.encrypt(plain);
    EXPECT_EQ(a.decrypt(token), plain);
    EXPECT_THROW(b.decrypt(token), FernetTokenError);
    std::string flipped = token;
    // Character 40 starts at decoded byte 30, past the 25 bytes of version, time and IV, so this
    // alters ciphertext. Even an empty plaintext gives 100 characters, which keeps the index in
    // range, and the A/B choice makes sure the character changes.
    flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
    EXPECT_THROW(a.decrypt(flipped), FernetTokenError);
  }
  EXPECT_NE(a.encrypt("same"), a.encrypt("same"));  // fresh IV every time
  EXPECT_THROW(a.decrypt(""), FernetTokenError);
}

// A token's text is made in steps of 24 bytes with a byte-wise head and tail where the
// processor allows, byte-wise elsewhere: at every length up to a few steps, and at a large
// record's, it is the same text as the plain encoder gives.
TEST(Fernet, TokenTextIsUrlSafeBase64AtEveryLength) {
  // 262149 is 10922 steps of 24 plus 21, so the large case does not end on a step boundary either.
  const std::string bytes = random_bytes(256 * 1024 + 5);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 120; ++n) lengths.push_back(n);
  lengths.push_back(bytes.size());
  // One buffer serves all the lengths, so text left over from the previous length would show up as
  // a mismatch.
  std::string text;
  for (const std::size_t n : lengths) {
    SCOPED_TRACE(n);
    base64url_into(text, reinterpret_cast<const unsigned char*>(bytes.data()), n);
    EXPECT_EQ(text, util::base64url_encode(std::string_view(bytes).substr(0, n)));
  }
  const Fernet fernet(Fernet::generate_key());
  EXPECT_EQ(fernet.decrypt(fernet.encrypt(bytes)), bytes);
  EXPECT_EQ(fernet.encrypt(bytes).size(), Fernet::token_size(bytes.size()));
}

TEST(Fernet, RefusesMalformedKeys) {
  EXPECT_EQ(Fernet::generate_key().size(), 44u);
  // The third key is one byte short. The last has the right 32 bytes but the wrong alphabet: three
  // 0xFB bytes encode as "+/v7", which URL-safe base64 does not use.
  for (const std::string& key :
       {std::string(), std::string("short"), util::base64url_encode(std::string(31, 'k')),
        util::base64_encode(std::string(32, '\xfb')) /* '+' and '/' */}) {
    // The braces matter: as a statement, Fernet(key); would declare a new variable named key
    // instead of building a Fernet from the string.
    EXPECT_THROW(Fernet{key}, FernetKeyError) << key;
  }
}

TEST(Scrypt, MatchesRfc7914) {
  const util::Json doc = load_vectors("scrypt-rfc7914.json");
  ASSERT_EQ(doc.at("vectors").size(), 2u);
  for (const auto& v : doc.at("vectors")) {
    // r and p share a type, so swapping them would still compile; only the derived bytes can show
    // it.
    const std::string out =
        scrypt_derive(v.at("password").get<std::string>(), v.at("salt").get<std::string>(),
                      v.at("N").get<std::uint64_t>(), v.at("r").get<std::uint32_t>(),
                      v.at("p").get<std::uint32_t>(), v.at("dkLen").get<std::size_t>());
    EXPECT_EQ(util::hex_encode(out), v.at("expected").get<std::string>());
  }
}

TEST(KeyMaterial, Sha256AndRandomBytes) {
  EXPECT_EQ(util::hex_encode(sha256_digest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(random_bytes(24).size(), 24u);
  // Two equal 16-byte draws have a chance of 1 in 2^128, so this does not fail by luck.
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

}  // namespace
}  // namespace orvane::agent
