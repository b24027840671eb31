// The SASL initial responses that carry an OAuth 2.0 bearer token to IMAP and SMTP servers,
// Base64-encoded as AUTHENTICATE / AUTH send them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent::oauth {

enum class SaslMechanism { xoauth2, oauthbearer };

// XOAUTH2 (Google's and Microsoft's): "user=<user>^Aauth=Bearer <token>^A^A".
std::string xoauth2_response(std::string_view user, std::string_view token);

// OAUTHBEARER (RFC 7628): "n,a=<user>,^Ahost=<host>^Aport=<port>^Aauth=Bearer <token>^A^A", with
// "," and "=" in the user name escaped as the GS2 header requires.
std::string oauthbearer_response(std::string_view user, std::string_view host, std::uint16_t port,
                                 std::string_view token);

// The mechanism to use from the server's advertised SASL mechanisms (IMAP "AUTH=..." capabilities
// without the prefix): OAUTHBEARER, the standard one, when offered, else XOAUTH2. Throws
// std::runtime_error when the server offers neither.
SaslMechanism choose_mechanism(const std::vector<std::string>& offered);

std::string_view mechanism_name(SaslMechanism mechanism);

}  // namespace orvane::agent::oauth
