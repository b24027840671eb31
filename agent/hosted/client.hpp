// The watch's only road to the seal service: the verify call for one received message and the
// sender-listing lookup. Nothing here keeps a message, a result or a listing anywhere.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/hosted/error.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// The seal service answered the verify call with an HTTP error status. `body` is the answer's
// body as UTF-8 text, undecodable bytes replaced by U+FFFD.
class OrvaneClientError : public HostedError {
 public:
  OrvaneClientError(long status, std::string body);

  long status;
  std::string body;
};

// The seal service answered the verify call with a success status but not with a verify result:
// an empty body, bytes that are not JSON text (a web page, a compressed body, garbled bytes), or
// JSON that is not the documented shape (a missing key, a key of the wrong type). Such an answer
// says nothing about the message, so the message is not checked. what() names the fault.
class VerifyAnswerError : public HostedError {
 public:
  enum class Problem { empty, not_json, wrong_shape };
  VerifyAnswerError(Problem problem, const std::string& detail);

  Problem problem;
};

inline constexpr std::chrono::seconds VERIFY_TIMEOUT{45};
inline constexpr std::chrono::seconds LISTING_TIMEOUT{15};

// Sends the message's exact bytes to <base_url>/api/v1/email/verify and returns the service's
// JSON answer unchanged, once it has the shape of a verify result (check_verify_answer). An HTTP
// error status raises OrvaneClientError; a success status whose body is empty, not JSON or not
// of that shape raises VerifyAnswerError; transport failures (util::HttpError) and a base URL
// that is neither HTTPS nor loopback HTTP (services::ServiceUrlError) reach the caller as they
// are. No retry.
util::Json verify_message(std::string_view base_url, std::string_view eml,
                          std::string_view token = "", std::string_view ack = ACK_VERSION);

// Throws VerifyAnswerError (wrong_shape) unless `answer` is a verify result: a JSON object with
// `sealed` a boolean; when `sealed` is true, `integrity_ok` a boolean and `signature` a text;
// every other key the watch reads, when present, of its type (text or null; `integrity_ok` a
// boolean or null; `changed_parts` a list of texts). Keys it does not read may be anything.
void check_verify_answer(const util::Json& answer);

// Looks the sender listing up for a From header text. Never throws: any failure, and a sender
// without "@", gives an empty object.
util::Json lookup_listing(std::string_view base_url, std::string_view sender,
                          std::string_view public_key_b64 = "");

// Whether a message's raw bytes may go to the seal service under this privacy mode. The mode is
// normalised first, so an unrecognised one throws the settings' value error.
bool should_send_raw_to_host(const std::string& mode, bool in_hold_folder = false);

// A verify function that runs on this computer ("local" mode): raw message bytes in, a verify
// result out.
using LocalVerifyFn = std::function<util::Json(std::string_view eml)>;

// True exactly when a local verify function has been supplied.
bool local_verify_available(const LocalVerifyFn& verify_fn);

}  // namespace orvane::agent
