/*
 * Runs the oidc-provider peer as a node child process and plays the user's browser against it. The
 * constructor makes fresh secrets, writes the client registrations to a file, starts node with
 * that file and takes the address from the first line it prints; the introspection address and the
 * admin calls are built from the port found there. The browser part is static and needs no
 * OidcPeer object: it walks redirects and HTML forms one request at a time, carrying its own
 * cookies, until a redirect leaves the provider or the pages end.
 */
#include "support/oidc_peer.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

const fs::path kModules = fs::path(ORVANE_SOURCE_DIR) / "build" / "npm" / "oidc" / "node_modules";
const fs::path kServer = fs::path(ORVANE_SOURCE_DIR) / "tests" / "peers" / "oidc" / "server.mjs";
constexpr const char* kNode = "/usr/bin/node";
constexpr std::string_view kBanner = "oidc peer listening on ";

// 24 random bytes make 32 base64url characters with no padding. That alphabet needs no escaping,
// so introspection_url can put the secret into an address as it is.
std::string random_secret() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes");
  return util::base64url_unpadded(std::string(reinterpret_cast<char*>(raw), sizeof raw));
}

util::Json client(const std::string& kind, const std::string& id, const std::string& secret) {
  util::Json metadata{{"kind", kind}, {"client_id", id}};
  // The resource server signs nobody in, so its grants, responses and redirects are empty lists;
  // it has a secret to authenticate with when it asks about tokens.
  if (kind == "resource") {
    metadata["client_secret"] = secret;
    metadata["grant_types"] = util::Json::array();
    metadata["response_types"] = util::Json::array();
    metadata["redirect_uris"] = util::Json::array();
    return metadata;
  }
  // Desktop programs: a loopback redirect on any port (RFC 8252 7.3), the device grant.
  metadata["application_type"] = "native";
  metadata["redirect_uris"] = {"http://127.0.0.1/"};
  metadata["response_types"] = {"code"};
  metadata["grant_types"] = {"authorization_code", "refresh_token",
                             "urn:ietf:params:oauth:grant-type:device_code"};
  // An empty secret makes a public client, which sends no credentials to the token endpoint; any
  // other must post its secret in the form body.
  if (secret.empty()) {
    metadata["token_endpoint_auth_method"] = "none";
  } else {
    metadata["client_secret"] = secret;
    metadata["token_endpoint_auth_method"] = "client_secret_post";
  }
  return metadata;
}

// "http://host:port" and "/path?query" of an absolute address.
std::pair<std::string, std::string> split_url(const std::string& url) {
  const auto path = url.find('/', url.find("://") + 3);
  if (path == std::string::npos) return {url, "/"};
  return {url.substr(0, path), url.substr(path)};
}

std::string html_unescape(std::string text) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&amp;", "&"}, {"&quot;", "\""}, {"&#x2F;", "/"}, {"&#x3D;", "="}, {"&#39;", "'"}}) {
    // The search goes on one character after the replacement, so the "&" just put in for "&amp;"
    // is not looked at again in this pass.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string OidcPeer::unavailable() {
  if (!fs::exists(kNode)) return "node is not installed";
  if (!fs::exists(kModules / "oidc-provider" / "package.json"))
    return "oidc-provider is not installed (scripts/install-deps puts it in build/npm/oidc)";
  return {};
}

OidcPeer::OidcPeer(OidcPeerOptions options)
    : google_secret_(random_secret()), resource_secret_(random_secret()) {
  const fs::path clients = dir_.path() / "clients.json";
  // The file must be there before node starts, since its path is handed over on the command line.
  util::write_file_atomic(clients,
                          util::Json::array({client("microsoft", MICROSOFT_CLIENT, ""),
                                             client("google", GOOGLE_CLIENT, google_secret_),
                                             client("resource", "dovecot", resource_secret_)})
                              .dump());
  std::string tenants;
  // Joined with commas and no spaces: {"a", "b"} becomes "a,b".
  for (const auto& tenant : options.tenants) tenants += (tenants.empty() ? "" : ",") + tenant;
  child_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kNode, kServer.string(), "--modules", kModules.string(), "--clients",
                               clients.string(), "--tenants", tenants},
      ChildOptions{.stderr_path = (dir_.path() / "peer.log").string(), .stdin_null = true});
  // Waiting for this line is what makes the peer usable when the constructor returns: it carries
  // the port, which is not known before.
  const std::string line = child_->first_line(options.start_timeout, "the oidc-provider peer");
  if (!line.starts_with(kBanner))
    throw std::runtime_error("the oidc-provider peer printed: " + line);
  base_url_ = line.substr(kBanner.size());
  port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
}

// Members go in reverse order of declaration, so child_ is destroyed before dir_, the folder that
// holds its client file and log.
OidcPeer::~OidcPeer() = default;

std::string OidcPeer::introspection_url(const std::string& issuer) const {
  // With port 4000, "google" gives the path /introspect directly, while "organizations" gives
  // /organizations/oauth2/v2.0/introspect.
  return "http://dovecot:" + resource_secret_ + "@127.0.0.1:" + std::to_string(port_) +
         (issuer == "google" ? std::string() : "/" + issuer + "/oauth2/v2.0") + "/introspect";
}

util::Json OidcPeer::admin(const std::string& what) {
  httplib::Client peer("127.0.0.1", port_);
  // These two are fetched with GET; any other name is posted with an empty body, so its arguments
  // travel in the query, as in "bend?how=...".
  const bool read = what == "stats" || what == "handed-out";
  auto answer = read ? peer.Get("/admin/" + what)
                     : peer.Post("/admin/" + what, "", "application/x-www-form-urlencoded");
  if (!answer || answer->status != 200)
    throw std::runtime_error("the oidc-provider peer's /admin/" + what + " did not answer");
  return util::Json::parse(answer->body);
}

std::string OidcPeer::sign_in_in_browser(const std::string& start, const std::string& login) {
  std::map<std::string, std::string> cookies;
  std::string url = start;
  std::optional<std::string> form_body;  // set when the next request posts a form
  // One request per pass. A redirect sets the next url, a page sets the next url and form_body;
  // the limit ends a sign-in that goes round in circles.
  for (int hop = 0; hop < 30; ++hop) {
    const auto [origin, target] = split_url(url);
    httplib::Client browser(origin);
    // Redirects are followed by hand so that the cookies set on each hop are kept and the hop that
    // leaves the provider is noticed.
    browser.set_follow_location(false);
    browser.set_url_encode(false);  // the address is sent as the provider wrote it
    browser.set_read_timeout(30, 0);
    httplib::Headers headers;
    std::string cookie_line;
    for (const auto& [name, value] : cookies)
      cookie_line += (cookie_line.empty() ? "" : "; ") + name + "=" + value;
    if (!cookie_line.empty()) headers.emplace("Cookie", cookie_line);
    auto answer =
        form_body ? browser.Post(target, headers, *form_body, "application/x-www-form-urlencoded")
                  : browser.Get(target, headers);
    // Cleared once sent, so that a redirect after a posted form is fetched with GET.
    form_body.reset();
    if (!answer) return {};
    for (const auto& [name, value] : answer->headers) {
      if (name != "Set-Cookie" && name != "set-cookie") continue;
      const auto eq = value.find('=');
      const auto end = value.find(';');
      if (eq == std::string::npos) continue;
      const std::string name_of = value.substr(0, eq);
      // "sid=abc; path=/" has eq 3 and end 7, so 7 - 3 - 1 = 3 characters, "abc", are kept.
      // Without a semicolon the value runs to the end.
      const std::string kept = value.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
      // A cookie set empty or already expired is the server taking it back.
      if (kept.empty() || value.find("expires=Thu, 01 Jan 1970") != std::string::npos) {
        cookies.erase(name_of);
      } else {
        cookies[name_of] = kept;
      }
    }
    if (answer->status >= 300 && answer->status < 400) {
      std::string next = answer->get_header_value("Location");
      if (next.starts_with("/")) next = origin + next;
      // The last hop leaves the provider: the redirect to the program's listener.
      if (split_url(next).first != split_url(start).first) {
        const auto [there, path] = split_url(next);
        httplib::Client listener(there);
        listener.set_url_encode(false);
        listener.set_read_timeout(30, 0);
        listener.Get(path);
        return there + path.substr(0, path.find('?'));
      }
      url = next;
      continue;
    }
    // A page of the provider: its form, filled in as a user would.
    static const std::regex form_tag(R"re(<form[^>]*>)re");
    static const std::regex action_of(R"re(action="([^"]+)")re");
    // These patterns rely on the order in which the provider's pages write their attributes: type,
    // name, value here, and value before name for user_code.
    static const std::regex hidden(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)")re");
    static const std::regex user_code(R"re(value="([^"]*)" [^>]*name="user_code")re");
    std::smatch form, action;
    // A page without a form is the end of the road, such as the device flow's last page, and gives
    // "".
    if (answer->status != 200 || !std::regex_search(answer->body, form, form_tag)) return {};
    const std::string tag = form[0];
    if (tag.find("method=\"post\"") == std::string::npos ||
        !std::regex_search(tag, action, action_of))
      return {};
    std::vector<std::pair<std::string, std::string>> fields;
    for (auto it = std::sregex_iterator(answer->body.begin(), answer->body.end(), hidden);
         it != std::sregex_iterator(); ++it)
      fields.emplace_back((*it)[1], html_unescape((*it)[2]));
    // The device page's code entry, filled in from the address the user opened.
    if (std::smatch code; std::regex_search(answer->body, code, user_code))
      fields.emplace_back("user_code", html_unescape(code[1]));
    // The login page is known by its field. The consent page has none, so posting its hidden
    // fields back is the press of "Continue".
    if (answer->body.find("name=\"login\"") != std::string::npos) {
      fields.emplace_back("login", login);
      fields.emplace_back("password", "any password");
    }
    form_body = util::form_encode(fields);
    url = html_unescape(action[1]);
    if (url.starts_with("/")) url = origin + url;
  }
  return {};
}

void OidcPeer::open_in_browser(const std::string& url, const std::string& login) {
  // The strings are captured by value because the detached thread can outlive the caller's; the
  // returned address is dropped.
  std::thread([url, login] { sign_in_in_browser(url, login); }).detach();
}

}  // namespace orvane::agent
