// The two identity providers (Microsoft identity platform, Google) as the programs meet them:
// a consent page that agrees at once, the token endpoint (authorization code with PKCE, refresh,
// device code), the device-code endpoint and its approval page, RFC 7009 revocation, and RFC 7662
// introspection so a real Dovecot can check the bearer tokens it is shown.
//
// Test controls under /oauth/admin/: shorten the life of new access tokens, expire the issued ones,
// count refresh grants, and list every token and code handed out. Everything is kept in memory: a
// restart signs everybody out.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "agent/util/encoding.hpp"
#include "routes.hpp"
#include "seal_crypto.hpp"

namespace orvane::standin {

namespace util = agent::util;

namespace {

using Clock = std::chrono::system_clock;

// What the consent page granted, kept until the token endpoint redeems it. The client, redirect
// address and challenge are stored because the redeeming request has to match them.
struct PendingCode {
  std::string client_id, redirect_uri, challenge, scope, user;
  Clock::time_point expires;
};

struct DeviceGrant {
  std::string client_id, scope, user_code, user;
  Clock::time_point expires, last_poll;
  std::chrono::seconds interval{1};
  // How soon after a poll the next one is told to slow down: the interval, unless state.json's
  // "device_poll_spacing_seconds" sets another (a test that polls as soon as it is told).
  std::chrono::seconds spacing{1};
  enum { waiting, approved, denied } status = waiting;
};

// Serves both kinds of token; refresh tokens get the largest time point as their expiry, so they
// end only by revocation or restart.
struct Issued {
  std::string user, scope, client_id;
  Clock::time_point expires;
};

// The mutex guards every other member, because the server may run handlers on several threads.
// Each handler takes it once; token_grant and issue_tokens expect it held and must not lock it
// again, since std::mutex is not recursive.
struct OAuthState {
  std::mutex mutex;
  std::map<std::string, PendingCode> codes;
  std::map<std::string, DeviceGrant> devices;  // by device_code
  std::map<std::string, Issued> access_tokens;
  std::map<std::string, Issued> refresh_tokens;
  // Read when a token is issued, so a change leaves tokens already handed out with their old
  // expiry.
  std::chrono::seconds access_lifetime{3600};
  int refresh_grants = 0;    // refresh requests answered with a new access token
  int refresh_requests = 0;  // every refresh request, refused ones included
  // Every token and code ever handed out, so a test can look for any of them in what a run wrote.
  std::vector<std::string> handed_out;
};

// Twenty random bytes become 40 hex digits, so an access token is "at-" plus 40 characters. The
// prefix shows which kind of secret a string is when it turns up in a log.
std::string random_token(std::string_view prefix) {
  return std::string(prefix) + util::hex_encode(random_bytes(20));
}

std::string s256(const std::string& verifier) { return util::base64url_unpadded(sha256(verifier)); }

// Thrown by token_grant and turned into a reply by the token handler. It does not derive from
// std::exception, so a handler for that type would not catch it.
struct OAuthRefusal {
  std::string code, description;
};

// Only invalid_client gets 401. Everything else is 400, even the pending and slow_down answers of
// a normal device sign-in, so a client has to read "error" and not the status alone.
void send_oauth_error(httplib::Response& response, const OAuthRefusal& refusal) {
  send_json(response, refusal.code == "invalid_client" ? 401 : 400,
            Json{{"error", refusal.code}, {"error_description", refusal.description}});
}

// Token endpoints take application/x-www-form-urlencoded bodies.
httplib::Params form_fields(const httplib::Request& request) {
  httplib::Params fields;
  httplib::detail::parse_query_text(request.body, fields);
  return fields;
}

// A missing field and one sent empty both read as an empty string; callers treat the two alike.
std::string field(const httplib::Params& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

bool loopback_redirect(const std::string& uri) {
  return uri.starts_with("http://127.0.0.1:") || uri.starts_with("http://localhost:") ||
         uri.starts_with("http://[::1]:");
}

// An empty refresh_token asks for a new one to be made and recorded. A refresh passes its own
// token in and gets the same one back, so refresh tokens are not rotated and a client can go on
// using the one it has. The caller must hold the state's mutex.
Json issue_tokens(OAuthState& state, const std::string& user, const std::string& scope,
                  const std::string& client_id, const std::string& refresh_token) {
  const std::string access = random_token("at-");
  state.handed_out.push_back(access);
  state.access_tokens[access] =
      Issued{user, scope, client_id, Clock::now() + state.access_lifetime};
  Json answer{{"token_type", "Bearer"},
              {"access_token", access},
              {"expires_in", state.access_lifetime.count()},
              {"scope", scope}};
  std::string refresh = refresh_token;
  if (refresh.empty()) {
    refresh = random_token("rt-");
    state.handed_out.push_back(refresh);
    state.refresh_tokens[refresh] = Issued{user, scope, client_id, Clock::time_point::max()};
  }
  answer["refresh_token"] = refresh;
  return answer;
}

Json token_grant(OAuthState& state, const httplib::Params& fields) {
  const std::string grant = field(fields, "grant_type");
  const std::string client_id = field(fields, "client_id");
  if (client_id.empty()) throw OAuthRefusal{"invalid_client", "client_id is missing"};
  if (grant == "authorization_code") {
    auto it = state.codes.find(field(fields, "code"));
    if (it == state.codes.end()) throw OAuthRefusal{"invalid_grant", "unknown or used code"};
    const PendingCode code = it->second;
    state.codes.erase(it);  // a code works once, right or wrong
    if (Clock::now() > code.expires) throw OAuthRefusal{"invalid_grant", "the code expired"};
    if (code.client_id != client_id)
      throw OAuthRefusal{"invalid_grant", "the code belongs to another client"};
    if (code.redirect_uri != field(fields, "redirect_uri"))
      throw OAuthRefusal{"invalid_grant", "redirect_uri differs"};
    if (s256(field(fields, "code_verifier")) != code.challenge) {
      throw OAuthRefusal{"invalid_grant", "the code_verifier does not match the code_challenge"};
    }
    return issue_tokens(state, code.user, code.scope, client_id, "");
  }
  if (grant == "refresh_token") {
    const std::string refresh = field(fields, "refresh_token");
    ++state.refresh_requests;
    auto it = state.refresh_tokens.find(refresh);
    if (it == state.refresh_tokens.end())
      throw OAuthRefusal{"invalid_grant", "the refresh token is revoked or unknown"};
    if (it->second.client_id != client_id)
      throw OAuthRefusal{"invalid_grant", "the token belongs to another client"};
    ++state.refresh_grants;
    return issue_tokens(state, it->second.user, it->second.scope, client_id, refresh);
  }
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    auto it = state.devices.find(field(fields, "device_code"));
    if (it == state.devices.end()) throw OAuthRefusal{"invalid_grant", "unknown device code"};
    DeviceGrant& device = it->second;
    const auto now = Clock::now();
    if (now > device.expires) throw OAuthRefusal{"expired_token", "the device code expired"};
    if (device.client_id != client_id)
      throw OAuthRefusal{"invalid_grant", "the device code belongs to another client"};
    if (device.status == DeviceGrant::denied) {
      state.devices.erase(it);
      throw OAuthRefusal{"access_denied", "the user declined"};
    }
    // A poll sooner than the interval after the last one is told to slow down (RFC 8628 3.5).
    const bool too_soon =
        device.last_poll != Clock::time_point{} && now - device.last_poll < device.spacing;
    device.last_poll = now;
    if (too_soon) throw OAuthRefusal{"slow_down", "poll less often"};
    if (device.status == DeviceGrant::waiting)
      throw OAuthRefusal{"authorization_pending", "not yet approved"};
    const DeviceGrant done = device;
    state.devices.erase(it);
    return issue_tokens(state, done.user, done.scope, client_id, "");
  }
  throw OAuthRefusal{"unsupported_grant_type", "grant_type " + grant};
}

}  // namespace

void add_oauth_routes(httplib::Server& server, ServerContext& context) {
  auto state = std::make_shared<OAuthState>();

  // The consent page: agrees at once for the login_hint (or a default user), and declines when
  // the login_hint starts with "refuse", so tests can drive both answers.
  auto authorize = [state](const httplib::Request& request, httplib::Response& response) {
    const std::string redirect = request.get_param_value("redirect_uri");
    if (!loopback_redirect(redirect)) {
      send_html(response, "Sign-in refused",
                "<p>The redirect address must be on this computer (loopback).</p>");
      response.status = 400;
      return;
    }
    const std::string app_state = request.get_param_value("state");
    std::string target = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    std::string user = request.get_param_value("login_hint");
    if (user.empty()) user = "user@example.com";
    if (user.starts_with("refuse")) {
      target += util::form_encode({{"error", "access_denied"}, {"state", app_state}});
    } else if (request.get_param_value("code_challenge_method") != "S256" ||
               request.get_param_value("code_challenge").empty() ||
               request.get_param_value("client_id").empty()) {
      target += util::form_encode({{"error", "invalid_request"}, {"state", app_state}});
    } else {
      const std::string code = random_token("code-");
      std::lock_guard lock(state->mutex);
      state->handed_out.push_back(code);
      state->codes[code] = PendingCode{
          request.get_param_value("client_id"), redirect, request.get_param_value("code_challenge"),
          request.get_param_value("scope"),     user,     Clock::now() + std::chrono::minutes(10)};
      target += util::form_encode({{"code", code}, {"state", app_state}});
    }
    response.set_redirect(target);
  };

  auto token = [state](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    try {
      send_json(response, 200, token_grant(*state, form_fields(request)));
    } catch (const OAuthRefusal& refusal) {
      send_oauth_error(response, refusal);
    }
  };

  auto device_code = [state, &context](const httplib::Request& request,
                                       httplib::Response& response) {
    const auto fields = form_fields(request);
    if (field(fields, "client_id").empty())
      return send_oauth_error(response, {"invalid_client", "client_id is missing"});
    DeviceGrant grant;
    grant.client_id = field(fields, "client_id");
    grant.scope = field(fields, "scope");
    grant.user_code = util::hex_encode(random_bytes(4));
    grant.expires = Clock::now() + std::chrono::minutes(15);
    grant.spacing = grant.interval;
    try {
      const Json stored = context.store.load();
      if (const auto it = stored.find("device_poll_spacing_seconds");
          it != stored.end() && it->is_number_unsigned())
        grant.spacing = std::chrono::seconds(it->get<long long>());
    } catch (const std::exception&) {
      // An unreadable state.json is reported by the routes that need it; the interval holds.
    }
    const std::string code = random_token("dc-");
    std::lock_guard lock(state->mutex);
    state->handed_out.push_back(code);
    state->devices[code] = grant;
    send_json(response, 200,
              Json{{"device_code", code},
                   {"user_code", grant.user_code},
                   {"verification_uri", context.base_url + "/oauth/device"},
                   {"verification_uri_complete",
                    context.base_url + "/oauth/device?user_code=" + grant.user_code},
                   {"expires_in", 900},
                   {"interval", grant.interval.count()}});
  };

  server.Get(R"(/[A-Za-z0-9.\-]+/oauth2/v2\.0/authorize)", authorize);
  server.Post(R"(/[A-Za-z0-9.\-]+/oauth2/v2\.0/token)", token);
  server.Post(R"(/[A-Za-z0-9.\-]+/oauth2/v2\.0/devicecode)", device_code);
  server.Get("/o/oauth2/v2/auth", authorize);
  server.Post("/token", token);
  server.Post("/device/code", device_code);

  // The page the user opens with the device code: approves at once as `login` (default
  // user@example.com), or declines with deny=1.
  server.Get(
      "/oauth/device", [state](const httplib::Request& request, httplib::Response& response) {
        const std::string user_code = request.get_param_value("user_code");
        std::lock_guard lock(state->mutex);
        for (auto& [code, grant] : state->devices) {
          if (grant.user_code != user_code || user_code.empty()) continue;
          grant.user = request.get_param_value("login").empty() ? "user@example.com"
                                                                : request.get_param_value("login");
          grant.status =
              request.get_param_value("deny") == "1" ? DeviceGrant::denied : DeviceGrant::approved;
          send_html(response, "Device signed in", "<p>You can return to the program.</p>");
          return;
        }
        send_html(response, "Unknown code", "<p>No sign-in waits for this code.</p>");
        response.status = 404;
      });

  // RFC 7009: any token, access or refresh; unknown tokens are not an error.
  server.Post("/revoke", [state](const httplib::Request& request, httplib::Response& response) {
    const std::string revoked = field(form_fields(request), "token");
    std::lock_guard lock(state->mutex);
    state->access_tokens.erase(revoked);
    state->refresh_tokens.erase(revoked);
    response.status = 200;
  });

  // RFC 7662, as Dovecot's oauth2 passdb asks it (introspection_mode = post).
  server.Post(
      "/oauth/introspect", [state](const httplib::Request& request, httplib::Response& response) {
        const std::string presented = field(form_fields(request), "token");
        std::lock_guard lock(state->mutex);
        auto it = state->access_tokens.find(presented);
        if (it == state->access_tokens.end() || Clock::now() >= it->second.expires) {
          return send_json(response, 200, Json{{"active", false}});
        }
        const auto exp =
            std::chrono::duration_cast<std::chrono::seconds>(it->second.expires.time_since_epoch())
                .count();
        send_json(response, 200,
                  Json{{"active", true},
                       {"username", it->second.user},
                       {"email", it->second.user},
                       {"scope", it->second.scope},
                       {"client_id", it->second.client_id},
                       {"exp", exp}});
      });

  server.Post("/oauth/admin/lifetime",
              [state](const httplib::Request& request, httplib::Response& response) {
                const std::string seconds = field(form_fields(request), "seconds");
                std::lock_guard lock(state->mutex);
                try {
                  state->access_lifetime = std::chrono::seconds(std::stoll(seconds));
                } catch (const std::exception&) {
                  return send_error(response, 400, "seconds must be a number");
                }
                send_json(response, 200, Json{{"ok", true}});
              });
  server.Post("/oauth/admin/expire", [state](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    for (auto& [token, issued] : state->access_tokens) issued.expires = Clock::now();
    send_json(response, 200, Json{{"ok", true}});
  });
  server.Get("/oauth/admin/stats", [state](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    send_json(response, 200,
              Json{{"refresh_grants", state->refresh_grants},
                   {"refresh_requests", state->refresh_requests}});
  });
  server.Get("/oauth/admin/handed-out",
             [state](const httplib::Request&, httplib::Response& response) {
               std::lock_guard lock(state->mutex);
               send_json(response, 200, Json{{"secrets", state->handed_out}});
             });
}

}  // namespace orvane::standin
