// The seal service's behaviour, apart from HTTP: stamping a message, checking one, and the
// sender listings. Every call reads state.json afresh through the store.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/util/clock.hpp"
#include "error.hpp"
#include "state_store.hpp"

namespace orvane::standin {

// A refusal with the HTTP status it is answered with; the message becomes the JSON `error`.
struct ApiError : StandinError {
  ApiError(int status_code, const std::string& message)
      : StandinError(message), status(status_code) {}
  int status;
};

// The three listing codes and the phrases shown for them.
inline constexpr std::string_view kListingMatches = "listing_matches";
inline constexpr std::string_view kListingDoesNotMatch = "listing_does_not_match";
inline constexpr std::string_view kNoListing = "no_listing_for_this_address";
std::string listing_phrase(std::string_view code);

// A token is accepted when state.json lists it under "tokens", or, when that list is missing or
// empty, whenever it is not empty.
bool token_accepted(const Json& state, std::string_view token);

class SealService {
 public:
  SealService(StateStore& store, const agent::util::Clock& clock);

  // Prepends an Orvane-Seal header to the exact bytes and returns the sign response (with
  // `eml_base64`). Throws ApiError 401 for a refused token, 403 for a key that is not active.
  Json sign(const std::string& token, const std::string& raw, const std::string& selector);

  // The verify result for these bytes. Only the seal's nonce, the To it was seen with and when
  // are kept (for replay detection, for 30 days); the message itself is never stored.
  Json verify(const std::string& raw);

  // The listing response ({code, label}) for a From text and the seal's public key.
  Json listing(std::string_view sender, std::string_view public_key_b64);

 private:
  StateStore& store_;
  const agent::util::Clock& clock_;
};

}  // namespace orvane::standin
