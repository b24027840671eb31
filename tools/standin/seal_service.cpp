#include "seal_service.hpp"

#include <algorithm>
#include <cctype>

#include "agent/util/encoding.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/text.hpp"
#include "seal_crypto.hpp"
#include "seal_format.hpp"

namespace orvane::standin {

namespace util = agent::util;

namespace {

// How long a seal's nonce is remembered after its first verify: a reuse within this window is
// caught, and the remembered set stays as large as one window's traffic instead of growing
// with every call for ever.
constexpr std::int64_t kReplayWindowSeconds = 30LL * 24 * 3600;

// The To a nonce was first seen with. Older state files hold the To text alone.
std::string nonce_to(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object()) {
    const auto it = entry.find("to");
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Drops the nonces first seen before the window. An entry from an older state file, without
// its time, counts as seen now, so it too leaves after one window.
void forget_old_nonces(Json& nonces, std::int64_t now) {
  for (auto it = nonces.begin(); it != nonces.end();) {
    const auto seen = it->is_object() ? it->find("seen") : it->end();
    if (!it->is_object() || seen == it->end() || !seen->is_number_integer()) {
      *it = Json{{"to", nonce_to(*it)}, {"seen", now}};
      ++it;
    } else if (seen->get<std::int64_t>() < now - kReplayWindowSeconds) {
      it = nonces.erase(it);
    } else {
      ++it;
    }
  }
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string key_status(const Json& key) {
  const std::string status = util::ascii_lower(text_member(key, "status"));
  return status.empty() ? "active" : status;
}

// Decoding what state.json holds; a hand-broken value is the file's fault, not the caller's.
std::string decode_stored(const Json& key, const std::string& member) {
  try {
    return util::base64_decode(text_member(key, member));
  } catch (const util::EncodingError&) {
    throw StateError("state.json: \"" + member + "\" of a key is not Base64.");
  }
}

const HeaderField* find_seal(const SplitMessage& message) {
  for (const auto& field : message.headers) {
    if (util::ascii_lower(field.name) == util::ascii_lower(std::string(kSealHeader))) return &field;
  }
  return nullptr;
}

// The public key listed for an address, or nothing. A listing is either the key as text or an
// object with `public_key_b64`.
std::optional<std::string> listed_key(const Json& state, const std::string& address) {
  if (address.empty()) return std::nullopt;
  auto it = state.find("listings");
  if (it == state.end() || !it->is_object()) return std::nullopt;
  for (const auto& item : it->items()) {
    if (bare_address(item.key()) != address) continue;
    if (item.value().is_string()) return item.value().get<std::string>();
    return text_member(item.value(), "public_key_b64");
  }
  return std::nullopt;
}

// Whether an enrolment rule ("billing@vendor.example", or "@vendor.example" for a whole domain)
// covers a bare lower-case address. A domain covers itself only, not its sub-domains.
bool rule_covers(std::string_view rule, const std::string& address) {
  const std::string lower = util::ascii_lower(util::trim_ascii(rule));
  if (lower.empty() || address.empty()) return false;
  if (lower.front() == '@') {
    const std::size_t at = address.rfind('@');
    return at != std::string::npos && std::string_view(address).substr(at) == lower;
  }
  return lower == address;
}

// The enrolments of state.json: which addresses and domains each sender token may seal for,
// the token named by its SHA-256 (`token_sha256`, as the keys keep it) or, in a hand-written
// file, as itself (`token`). A hand-broken list is the file's fault.
struct Enrolment {
  std::string token_sha256;
  std::vector<std::string> senders;
};

std::vector<Enrolment> enrolments(const Json& state) {
  std::vector<Enrolment> out;
  const auto it = state.find("enrolments");
  if (it == state.end()) return out;
  const auto broken = [](const std::string& why) {
    return StateError("state.json: \"enrolments\" " + why);
  };
  if (!it->is_array()) throw broken("must be a list of {token_sha256, senders}.");
  for (const Json& entry : *it) {
    if (!entry.is_object()) throw broken("must hold objects.");
    Enrolment enrolment;
    if (const std::string digest = text_member(entry, "token_sha256"); !digest.empty()) {
      enrolment.token_sha256 = util::ascii_lower(digest);
    } else if (const std::string token = text_member(entry, "token"); !token.empty()) {
      enrolment.token_sha256 = util::hex_encode(sha256(token));
    } else {
      throw broken("entry names no token (token_sha256 or token).");
    }
    const auto senders = entry.find("senders");
    if (senders == entry.end() || !senders->is_array()) throw broken("entry needs \"senders\".");
    for (const Json& sender : *senders) {
      if (!sender.is_string()) throw broken("senders must be text.");
      enrolment.senders.push_back(sender.get<std::string>());
    }
    out.push_back(std::move(enrolment));
  }
  return out;
}

bool enrolled_for(const Enrolment& enrolment, const std::string& address) {
  return std::any_of(enrolment.senders.begin(), enrolment.senders.end(),
                     [&](const std::string& rule) { return rule_covers(rule, address); });
}

// The public key of the token with this digest, once it has sealed (its key is made then).
std::string key_of_token(const Json& state, const std::string& token_sha256) {
  const auto keys = state.find("keys");
  if (keys == state.end() || !keys->is_object()) return {};
  for (const auto& item : keys->items()) {
    if (text_member(item.value(), "token_sha256") == token_sha256)
      return text_member(item.value(), "public_key_b64");
  }
  return {};
}

// The listing of an address for a seal's key: nothing when no key is listed for the address
// (no hand-written listing and no token enrolled for it), else whether this key is one of the
// listed ones. The keys listed for an address are its hand-written listing and the keys of the
// tokens enrolled for it.
std::optional<std::string> listing_code_for(const Json& state, const std::string& address,
                                            std::string_view public_key_b64) {
  bool listed = false;
  bool matches = false;
  const auto consider = [&](const std::string& key) {
    listed = true;
    if (!public_key_b64.empty() && key == public_key_b64) matches = true;
  };
  if (const auto key = listed_key(state, address)) consider(*key);
  for (const Enrolment& enrolment : enrolments(state)) {
    if (enrolled_for(enrolment, address)) consider(key_of_token(state, enrolment.token_sha256));
  }
  if (!listed) return std::nullopt;
  return std::string(matches ? kListingMatches : kListingDoesNotMatch);
}

// The one From address a message claims, in lower case; refused when the From is missing,
// doubled or names more than one mailbox, since a seal must vouch for one sender.
std::string one_from_address(const SplitMessage& message) {
  std::vector<std::string> addresses;
  int fields = 0;
  for (const auto& field : message.headers) {
    if (util::ascii_lower(util::trim_ascii(field.name)) != "from") continue;
    ++fields;
    for (const std::string& address : util::mime::mailbox_addresses(field.raw_value))
      addresses.push_back(util::ascii_lower(address));
  }
  if (fields != 1 || addresses.size() != 1 || addresses.front().find('@') == std::string::npos)
    throw ApiError(400, "The message must have one From header naming exactly one address.");
  // The address the listing is looked up for must be the one the enrolment was checked for.
  if (bare_address(header_values(message, "from").front()) != addresses.front())
    throw ApiError(400, "The message must have one From header naming exactly one address.");
  return addresses.front();
}

// The `p` tag's digest of one part: short, since it only has to tell a changed part from an
// unchanged one; the seal's full hash `h` is what decides whether the message is intact.
std::string part_digest(const SplitMessage& message, std::string_view part) {
  return util::hex_encode(sha256(canonical_part(message, part))).substr(0, 8);
}

std::string part_digests(const SplitMessage& message) {
  std::string out;
  for (std::string_view part : protected_part_names()) {
    if (!out.empty()) out += ',';
    out += std::string(part) + ":" + part_digest(message, part);
  }
  return out;
}

// The parts whose digest differs from the one the seal recorded, in canonical order.
Json changed_parts(const std::string& recorded, const SplitMessage& message) {
  Json changed = Json::array();
  for (std::string_view part : protected_part_names()) {
    const std::string entry = std::string(part) + ":" + part_digest(message, part);
    bool same = false;
    std::size_t pos = 0;
    while (pos <= recorded.size()) {
      std::size_t comma = recorded.find(',', pos);
      if (comma == std::string::npos) comma = recorded.size();
      if (recorded.compare(pos, comma - pos, entry) == 0) same = true;
      pos = comma + 1;
    }
    if (!same) changed.push_back(std::string(part));
  }
  return changed;
}

}  // namespace

std::string listing_phrase(std::string_view code) {
  if (code == kListingMatches) return "Listed for this address.";
  if (code == kNoListing) return "Not listed.";
  if (code == kListingDoesNotMatch) return "Listing doesn\u2019t match this address.";
  return "";
}

bool token_accepted(const Json& state, std::string_view token) {
  if (blank(token)) return false;
  auto it = state.find("tokens");
  if (it == state.end() || !it->is_array() || it->empty()) return true;
  return std::any_of(it->begin(), it->end(),
                     [&](const Json& t) { return t.is_string() && t.get<std::string>() == token; });
}

SealService::SealService(StateStore& store, const util::Clock& clock)
    : store_(store), clock_(clock) {}

Json SealService::sign(const std::string& token, const std::string& raw,
                       const std::string& selector) {
  if (blank(raw)) throw ApiError(400, "Message bytes are required.");
  return store_.modify([&](Json& state) -> Json {
    if (!token_accepted(state, token)) throw ApiError(401, "The sender token is not accepted.");
    // Only a digest of the token is kept next to its key.
    const std::string token_hash = util::hex_encode(sha256(token));
    // A token seals only for the addresses and domains it is enrolled for: otherwise any
    // customer could seal mail in any sender's name.
    const std::string from = one_from_address(split_message(raw));
    const std::vector<Enrolment> enrolled = enrolments(state);
    if (std::none_of(enrolled.begin(), enrolled.end(), [&](const Enrolment& enrolment) {
          return enrolment.token_sha256 == token_hash && enrolled_for(enrolment, from);
        })) {
      throw ApiError(403, "This sender token is not enrolled for " + from + ".");
    }
    Json& keys = object_member(state, "keys");
    std::string key_id;
    for (const auto& item : keys.items()) {
      if (text_member(item.value(), "token_sha256") == token_hash) {
        key_id = item.key();
        break;
      }
    }
    if (key_id.empty()) {
      const KeyPair pair = generate_ed25519();
      key_id = util::hex_encode(sha256(pair.public_raw).substr(0, 8));
      keys[key_id] = Json{{"token_sha256", token_hash},
                          {"public_key_b64", util::base64_encode(pair.public_raw)},
                          {"private_key_b64", util::base64_encode(pair.private_raw)},
                          {"status", "active"},
                          {"created_at", util::format_utc_z(clock_.now())}};
    }
    const Json& key = keys[key_id];
    if (const std::string status = key_status(key); status != "active") {
      throw ApiError(403, "This sender key is " + status + "; it cannot seal.");
    }

    const SplitMessage message = split_message(raw);
    SealTags tags;
    tags.key_id = key_id;
    tags.nonce = util::hex_encode(random_bytes(16));
    tags.timestamp = util::to_unix_seconds(clock_.now());
    tags.hash_b64 = util::base64_encode(sha256(canonical_protected_parts(message)));
    tags.parts = part_digests(message);
    tags.signature_b64 = util::base64_encode(
        ed25519_sign(decode_stored(key, "private_key_b64"), tags.signing_input()));

    // The one change to the message: a header in front of the bytes as they came.
    const std::string sealed = format_seal_header(tags, message.line_ending) + raw;
    return Json{{"eml_base64", util::base64_encode(sealed)},
                {"key_id", key_id},
                {"public_key_b64", text_member(key, "public_key_b64")},
                {"nonce", tags.nonce},
                {"sealed_at", util::format_utc_z(util::from_unix_seconds(tags.timestamp))},
                {"selector", selector}};
  });
}

Json SealService::verify(const std::string& raw) {
  const SplitMessage message = split_message(raw);
  const std::vector<std::string> from = header_values(message, "from");
  const std::string address = bare_address(from.empty() ? "" : from.front());
  const HeaderField* seal = find_seal(message);

  return store_.modify([&](Json& state) -> Json {
    Json result = Json::object();
    std::string seal_key;  // the seal's public key, only when its signature holds
    if (seal == nullptr) {
      result["sealed"] = false;
    } else {
      result["sealed"] = true;
      const auto tags = parse_seal_value(seal->raw_value);
      if (!tags) {
        result["integrity_ok"] = false;
        result["signature"] = "INVALID";
        result["detail"] = "The seal header is malformed.";
      } else {
        const std::string hash = util::base64_encode(sha256(canonical_protected_parts(message)));
        result["integrity_ok"] = hash == tags->hash_b64;
        // A copy: adding the nonce below may move the members of `state`.
        Json key = Json::object();
        if (auto keys = state.find("keys"); keys != state.end() && keys->is_object()) {
          if (auto found = keys->find(tags->key_id); found != keys->end()) key = *found;
        }
        if (!key.is_object() || key.empty()) {
          result["signature"] = "INVALID";
          result["key_id"] = tags->key_id;
          result["detail"] = "The seal names a key this service does not know.";
        } else {
          std::string signature;
          try {
            signature = util::base64_decode(tags->signature_b64);
          } catch (const util::EncodingError&) {
          }
          const bool valid = ed25519_verify(decode_stored(key, "public_key_b64"),
                                            tags->signing_input(), signature);
          result["signature"] = valid ? "VALID" : "INVALID";
          result["public_key_b64"] = text_member(key, "public_key_b64");
          result["key_id"] = tags->key_id;
          result["current_status"] = key_status(key);
          result["sealed_at"] = util::format_utc_z(util::from_unix_seconds(tags->timestamp));
          if (valid && !result["integrity_ok"].get<bool>() && !tags->parts.empty()) {
            // The signed per-part digests name what changed, as the real service says it.
            result["changed_parts"] = changed_parts(tags->parts, message);
          }
          if (valid) {
            seal_key = text_member(key, "public_key_b64");
            // Only the nonce, the To it came with and when it was first seen are kept: the same
            // seal reaching a different To is a reused message.
            std::string to;
            for (const auto& value : header_values(message, "to"))
              to += (to.empty() ? "" : ", ") + util::ascii_lower(value);
            const std::int64_t now = util::to_unix_seconds(clock_.now());
            Json& nonces = object_member(state, "nonces");
            forget_old_nonces(nonces, now);
            auto seen = nonces.find(tags->nonce);
            if (seen == nonces.end()) {
              nonces[tags->nonce] = Json{{"to", to}, {"seen", now}};
              result["replay"] = "NONE";
            } else {
              const std::string first_to = nonce_to(*seen);
              result["replay"] = first_to == to ? "NONE" : "SUSPECTED_REPLAY";
              if (first_to != to) {
                // Whom the seal was first seen with, and when: the evidence a reader needs.
                result["first_recipient"] = first_to;
                if (const auto at = seen->find("seen");
                    at != seen->end() && at->is_number_integer())
                  result["first_seen_at"] =
                      util::format_utc_z(util::from_unix_seconds(at->get<std::int64_t>()));
              }
            }
          }
        }
      }
    }
    if (const auto code = listing_code_for(state, address, seal_key)) {
      result["listing_code"] = *code;
      result["listing_label"] = listing_phrase(*code);
    }
    return result;
  });
}

Json SealService::listing(std::string_view sender, std::string_view public_key_b64) {
  const Json state = store_.load();
  const std::string code = listing_code_for(state, bare_address(sender), public_key_b64)
                               .value_or(std::string(kNoListing));
  return Json{{"code", code}, {"label", listing_phrase(code)}};
}

}  // namespace orvane::standin
