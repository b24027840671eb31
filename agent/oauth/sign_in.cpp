#include "agent/oauth/sign_in.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/util/encoding.hpp"

namespace orvane::agent::oauth {
namespace {

// The count is in raw bytes; the text comes out a third longer, so 24 bytes give 32 characters and
// 32 bytes give 43. The result of RAND_bytes must be checked, because on failure the buffer could
// still hold its predictable zeros.
std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    throw OAuthError("no_randomness", "the system has no random bytes for the sign-in");
  }
  return util::base64url_unpadded(raw);
}

// Returns the 32 raw digest bytes, not hex, because the PKCE challenge is the base64url form of
// the raw digest.
std::string sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw OAuthError("no_randomness", "SHA-256 is not available");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Both texts go into the HTML unescaped, so pass fixed wording only, as the handler below does,
// and never a value from the request.
std::string page(const std::string& title, const std::string& text) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body style=\"font-family:sans-serif;margin:3em\"><h1>" + title +
         "</h1><p>" + text + "</p></body></html>";
}

}  // namespace

Pkce make_pkce() {
  Pkce pkce;
  // 32 bytes encode to 43 characters, the shortest verifier PKCE allows, so this number must not
  // go down. The challenge hashes the encoded text, not the raw bytes, since that text is what the
  // server receives and hashes.
  pkce.verifier = random_text(32);
  pkce.challenge = util::base64url_unpadded(sha256(pkce.verifier));
  return pkce;
}

std::string make_state() { return random_text(24); }

std::string authorization_url(const Provider& provider, const std::string& redirect_uri,
                              const Pkce& pkce, const std::string& state,
                              const std::string& login_hint) {
  std::vector<std::pair<std::string, std::string>> query = {{"client_id", provider.client_id},
                                                            {"response_type", "code"},
                                                            {"redirect_uri", redirect_uri},
                                                            {"scope", provider.scope_text()},
                                                            {"state", state},
                                                            {"code_challenge", pkce.challenge},
                                                            {"code_challenge_method", "S256"}};
  if (provider.kind == ProviderKind::google) {
    // Google hands out a refresh token only for offline access, and again only with fresh consent.
    query.emplace_back("access_type", "offline");
    query.emplace_back("prompt", "consent");
  }
  if (!login_hint.empty()) query.emplace_back("login_hint", login_hint);
  return provider.authorize_url + "?" + util::form_encode(query);
}

// The mutex guards done, forged and result. state and redirect_uri are set before the thread
// starts and only read afterwards, so they need no lock; loop_ended is atomic because the
// constructor reads it without one.
struct LoopbackRedirect::Impl {
  std::string state;
  httplib::Server server;
  std::thread thread;
  std::string redirect_uri;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool forged = false;
  RedirectResult result;
  std::atomic<bool> loop_ended{false};
};

LoopbackRedirect::LoopbackRedirect(std::string state) : impl_(new Impl) {
  impl_->state = std::move(state);
  Impl* impl = impl_;
  // The handler holds a plain pointer to impl, which stays valid because the destructor joins the
  // server thread before deleting it. Only the path "/" is served, so a browser's extra request
  // for /favicon.ico does not count as an answer.
  impl->server.Get("/", [impl](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(impl->mutex);
    if (impl->done) {
      response.status = 410;
      response.set_content(
          page("Already signed in", "This sign-in has ended. You can close this window."),
          "text/html; charset=utf-8");
      return;
    }
    // Compared in full; the state is random per sign-in, so a forged redirect cannot guess it.
    if (request.get_param_value("state") != impl->state) {
      // A wrong or absent state also sets done, so wait() ends at once with state_mismatch and
      // does not go on listening for another answer.
      impl->forged = true;
      impl->done = true;
      response.status = 400;
      response.set_content(
          page("Sign-in refused", "This answer does not belong to the sign-in that was started."),
          "text/html; charset=utf-8");
    } else {
      impl->result.code = request.get_param_value("code");
      impl->result.error = request.get_param_value("error");
      // With neither a code nor an error there is nothing to exchange; naming an error here keeps
      // sign_in_with_browser from sending an empty code.
      if (impl->result.code.empty() && impl->result.error.empty())
        impl->result.error = "invalid_request";
      impl->done = true;
      response.set_content(
          impl->result.error.empty()
              ? page("Signed in", "You can close this window and return to Orvane.")
              : page("Sign-in not finished", "Return to Orvane for what happened."),
          "text/html; charset=utf-8");
    }
    impl->changed.notify_all();
  });
  impl->server.set_read_timeout(10, 0);
  impl->server.set_write_timeout(10, 0);
  // Binding happens here and not in the thread, because the port the system picks must be known
  // before redirect_uri can be built.
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    // A destructor does not run for an object whose constructor throws, so impl_ is freed by hand.
    // No thread has been started yet.
    delete impl_;
    throw OAuthError("network", "cannot listen on 127.0.0.1 for the sign-in answer");
  }
  impl->redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/";
  impl->thread = std::thread([impl] {
    impl->server.listen_after_bind();
    // Lets the constructor's loop below finish even if listening fails before the server is ever
    // seen running.
    impl->loop_ended = true;
  });
  // httplib's stop() does nothing until the listen loop has begun, and a loop begun after it
  // runs for good: a sign-in cancelled at once would never let go of its thread. The loop marks
  // itself running first thing, so returning only once it has leaves stop() nothing to miss.
  while (!impl->server.is_running() && !impl->loop_ended) std::this_thread::yield();
}

LoopbackRedirect::~LoopbackRedirect() {
  // The order matters: stop() ends the listen loop so that join() can return, and only then may
  // the memory the handler uses be deleted.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  delete impl_;
}

const std::string& LoopbackRedirect::redirect_uri() const { return impl_->redirect_uri; }

RedirectResult LoopbackRedirect::wait(std::chrono::milliseconds limit,
                                      const std::atomic<bool>* cancel) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(impl_->mutex);
  // done is tested first, so an answer that has already arrived wins over a cancel or a limit that
  // has run out.
  while (!impl_->done) {
    if (cancel && cancel->load()) throw OAuthError("cancelled", "the sign-in was cancelled");
    if (std::chrono::steady_clock::now() >= deadline)
      throw OAuthError("timed_out", "no sign-in answer came in time");
    // Setting the cancel flag does not wake this wait, so it wakes by itself at least every 200 ms
    // to look; an answer wakes it sooner through changed.
    impl_->changed.wait_for(lock, std::chrono::milliseconds(200));
  }
  if (impl_->forged)
    throw OAuthError("state_mismatch", "a sign-in answer with a wrong state was refused");
  return impl_->result;
}

TokenSet sign_in_with_browser(const Provider& provider, const BrowserSignIn& how) {
  require_registration(provider);
  const Pkce pkce = make_pkce();
  const std::string state = make_state();
  // The listener must exist before the browser opens, since its port is part of the address sent,
  // and it stays up until this function returns or throws.
  LoopbackRedirect listener(state);
  how.open_browser(
      authorization_url(provider, listener.redirect_uri(), pkce, state, how.login_hint));
  const RedirectResult result = listener.wait(how.limit, how.cancel);
  // The provider's own error word, such as access_denied, becomes the code of the exception.
  if (!result.error.empty())
    throw OAuthError(result.error, "the sign-in service answered " + result.error);
  // OAuth requires the same redirect_uri here as in the authorization request. The verifier is
  // sent only now, proving that both requests come from the same program.
  return exchange_code(provider, result.code, pkce.verifier, listener.redirect_uri());
}

TokenSet sign_in_with_device(const Provider& provider, const DeviceSignIn& how) {
  const DeviceCode device = request_device_code(provider);
  how.show(device);
  auto interval = device.interval;
  while (true) {
    if (std::chrono::system_clock::now() >= device.expires_at) {
      throw OAuthError("expired_token", "the device code expired");
    }
    // Sleep in short steps so a cancel is seen at once.
    for (auto waited = std::chrono::seconds(0); waited < interval;
         waited += std::chrono::seconds(1)) {
      if (how.cancel && how.cancel->load())
        throw OAuthError("cancelled", "the sign-in was cancelled");
      // A given sleep function replaces the real pause. The interval is counted in steps, not read
      // from a clock, so such a function can pass through it without waiting.
      if (how.sleep) {
        how.sleep(std::chrono::seconds(1));
      } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
    try {
      // An empty result means the user has not finished yet, and the loop goes round again.
      if (auto tokens = poll_device_code(provider, device)) return *tokens;
    } catch (const OAuthError& e) {
      // Only slow_down is survivable; other errors end the sign-in. The longer interval stays for
      // all later rounds, so 5 seconds becomes 10, then 15 if asked again.
      if (e.code() != "slow_down") throw;
      interval += std::chrono::seconds(5);  // RFC 8628 3.5
    }
  }
}

}  // namespace orvane::agent::oauth
