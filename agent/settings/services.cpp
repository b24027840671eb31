/*
 * Supplies the base addresses of the remote services, each from an environment variable or else a
 * built-in constant. An override is stripped, then checked: https is accepted for any non-empty
 * host, http only for a loopback host. The check works on the text of the URL alone and resolves
 * no names. A refused override throws instead of falling back to the built-in address.
 */
#include "agent/settings/services.hpp"

#include <algorithm>
#include <cctype>

#include "agent/util/env.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent::services {
namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_loopback_ipv4(std::string_view host) {
  // Four dotted decimal parts, the first 127.
  int parts = 0;
  size_t pos = 0;
  while (true) {
    size_t end = host.find('.', pos);
    std::string_view part = host.substr(pos, end == std::string_view::npos ? host.npos : end - pos);
    // Limiting a part to one to three digits also keeps std::stoi below from throwing.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return parts == 4;
}

// The host of an authority "user@host:port" (IPv6 hosts keep their brackets).
std::string_view host_of(std::string_view authority) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    std::string_view rest = authority.substr(close + 1);
    // Only a port may follow the bracket; "[::1]x" gives an empty host, which
    // is_allowed_service_url refuses.
    if (!rest.empty() && rest.front() != ':') return {};
    return authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

std::string base_from_env(const char* env_name, const char* builtin) {
  std::string value = strip_base_url(util::get_env_or_empty(env_name));
  // A value of only white space or slashes counts as unset. The built-in address is returned as it
  // stands, without the check.
  if (value.empty()) return builtin;
  require_allowed_service_url(value, env_name);
  return value;
}

}  // namespace

std::string strip_base_url(std::string_view url) {
  while (!url.empty() && is_ascii_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && (is_ascii_space(url.back()) || url.back() == '/')) url.remove_suffix(1);
  return std::string(url);
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

bool is_allowed_service_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = util::ascii_lower(url.substr(0, scheme_end));
  if (scheme != "https" && scheme != "http") return false;
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority ends at the first "/", "?" or "#", so an "@" or ":" later in the URL cannot
  // affect the host.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::any_of(authority.begin(), authority.end(), [](char c) { return is_ascii_space(c); })) {
    return false;
  }
  const std::string host = util::ascii_lower(host_of(authority));
  if (host.empty() || host == "[]") return false;
  if (scheme == "https") return true;
  return is_loopback_host(host);
}

// Accepts IPv6 loopback with or without brackets, as host_of leaves them on.
bool is_loopback_host(std::string_view host) {
  const std::string lower = util::ascii_lower(host);
  return lower == "localhost" || lower == "[::1]" || lower == "::1" || is_loopback_ipv4(lower);
}

void require_allowed_service_url(std::string_view url, std::string_view what) {
  if (is_allowed_service_url(url)) return;
  throw ServiceUrlError(std::string(what) + " must be an https:// address (plain http:// only " +
                        "for localhost or 127.0.0.1), not \"" + std::string(url) + "\"");
}

// Nothing is cached here: each call reads its variable again and may throw ServiceUrlError.
std::string seal_base_url() { return base_from_env(SEAL_URL_ENV, BUILTIN_SEAL_URL); }
std::string account_base_url() { return base_from_env(ACCOUNT_URL_ENV, BUILTIN_ACCOUNT_URL); }
std::string feedback_base_url() { return base_from_env(FEEDBACK_URL_ENV, BUILTIN_FEEDBACK_URL); }
std::string verify_base_url() { return base_from_env(VERIFY_URL_ENV, BUILTIN_VERIFY_URL); }
std::string download_base_url() { return base_from_env(DOWNLOAD_URL_ENV, BUILTIN_DOWNLOAD_URL); }
std::string graph_base_url() { return base_from_env(GRAPH_URL_ENV, BUILTIN_GRAPH_URL); }

}  // namespace orvane::agent::services
