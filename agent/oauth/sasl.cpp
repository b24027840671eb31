/*
 * Picks a token sign-in mechanism from what a mail server offers and builds the matching initial
 * response. choose_mechanism decides first, and its result tells the caller which of the two
 * builders to use and, through mechanism_name, which word to send. The responses are only
 * Base64-encoded, so they still carry the usable token.
 */
#include "agent/oauth/sasl.hpp"

#include <algorithm>
#include <stdexcept>

#include "agent/oauth/token_endpoint.hpp"
#include "agent/util/encoding.hpp"

namespace orvane::agent::oauth {
namespace {

bool offered_mechanism(const std::vector<std::string>& offered, std::string_view name) {
  return std::any_of(offered.begin(), offered.end(), [&](const std::string& mechanism) {
    // Sizes are compared first because std::equal reads as many characters of name as mechanism
    // has. Only the server's side is upper-cased, so name must be given in capitals.
    return mechanism.size() == name.size() &&
           std::equal(mechanism.begin(), mechanism.end(), name.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == b;
           });
  });
}

}  // namespace

std::string xoauth2_response(std::string_view user, std::string_view token) {
  std::string raw = "user=";
  // The literal is split after \x01 because a hex escape takes all hex digits that follow: the "a"
  // of "auth" would become part of it.
  raw.append(user)
      .append(
          "\x01"
          "auth=Bearer ")
      .append(token)
      .append("\x01\x01");
  return util::base64_encode(raw);
}

std::string oauthbearer_response(std::string_view user, std::string_view host, std::uint16_t port,
                                 std::string_view token) {
  std::string escaped;
  // Each character is looked at once, so the "=" of an inserted escape is not escaped again:
  // "a=b,c" becomes "a=3Db=2Cc".
  for (char c : user) {
    if (c == ',') {
      escaped += "=2C";
    } else if (c == '=') {
      escaped += "=3D";
    } else {
      escaped += c;
    }
  }
  std::string raw = "n,a=" + escaped +
                    ",\x01"
                    "host=";
  raw.append(host)
      .append(
          "\x01"
          "port=")
      .append(std::to_string(port))
      .append(
          "\x01"
          "auth=Bearer ");
  // The first \x01 closes the auth field, the second ends the message.
  raw.append(token).append("\x01\x01");
  return util::base64_encode(raw);
}

SaslMechanism choose_mechanism(const std::vector<std::string>& offered) {
  if (offered_mechanism(offered, "OAUTHBEARER")) return SaslMechanism::oauthbearer;
  if (offered_mechanism(offered, "XOAUTH2")) return SaslMechanism::xoauth2;
  throw OAuthError("no_mechanism",
                   "The mail server offers no sign-in by token (OAUTHBEARER or XOAUTH2).");
}

std::string_view mechanism_name(SaslMechanism mechanism) {
  return mechanism == SaslMechanism::oauthbearer ? "OAUTHBEARER" : "XOAUTH2";
}

}  // namespace orvane::agent::oauth
