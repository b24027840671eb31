/*
 * Checks how the base URL of a service is chosen between an environment variable and a built-in
 * host, which URLs are accepted, and how paths are joined to them. all_services() ties a variable
 * to its built-in host and its resolver, so two tests can run the same checks over the whole
 * table. The environment is shared by the process, so EnvVar limits a change to one scope, and
 * blocks end before the next value is set.
 */
#include "agent/settings/services.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "agent/settings/config.hpp"
#include "agent/util/env.hpp"

namespace orvane::agent::services {
namespace {

// Sets one variable for the test's lifetime and restores it.
class EnvVar {
 public:
  EnvVar(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(util::get_env(name_)) {
    apply(value);
  }
  // An empty saved_ means the variable was not set before, so it is unset again rather than left
  // as an empty string.
  ~EnvVar() { apply(saved_); }

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      util::set_env(name_, *value);
    else
      util::unset_env(name_);
  }
  // Must stay declared before saved_: members are initialised in declaration order, and saved_ is
  // looked up through name_, the constructor's argument having been moved from.
  std::string name_;
  std::optional<std::string> saved_;
};

struct Service {
  const char* env;
  const char* builtin;
  // Held as a callable because the answer depends on the environment at the moment of the call.
  std::function<std::string()> base;
};

const std::vector<Service>& all_services() {
  static const std::vector<Service> services = {
      {SEAL_URL_ENV, BUILTIN_SEAL_URL, seal_base_url},
      {ACCOUNT_URL_ENV, BUILTIN_ACCOUNT_URL, account_base_url},
      {FEEDBACK_URL_ENV, BUILTIN_FEEDBACK_URL, feedback_base_url},
      {VERIFY_URL_ENV, BUILTIN_VERIFY_URL, verify_base_url},
      {DOWNLOAD_URL_ENV, BUILTIN_DOWNLOAD_URL, download_base_url},
      {GRAPH_URL_ENV, BUILTIN_GRAPH_URL, graph_base_url},
  };
  return services;
}

TEST(Services, OverridesReplaceTheBuiltInHostsWithoutTrailingSlash) {
  for (const Service& s : all_services()) {
    {
      // Unset explicitly, so a value from the surrounding shell cannot change the result.
      EnvVar unset(s.env, std::nullopt);
      EXPECT_EQ(s.base(), s.builtin) << s.env;
    }
    {
      EnvVar empty(s.env, "");  // set but empty counts as unset
      EXPECT_EQ(s.base(), s.builtin) << s.env;
    }
    {
      EnvVar local(s.env, "http://127.0.0.1:40123//");
      EXPECT_EQ(s.base(), "http://127.0.0.1:40123") << s.env;
    }
    {
      // Outer blanks go as well as the trailing slash, while the path "/orvane" is kept.
      EnvVar remote(s.env, " https://private.corp.example/orvane/ ");
      EXPECT_EQ(s.base(), "https://private.corp.example/orvane") << s.env;
    }
  }
}

TEST(Services, AnOverrideThatIsNotHttpsIsRefused) {
  for (const Service& s : all_services()) {
    EnvVar bad(s.env, "http://seal.corp.example");
    try {
      s.base();
      ADD_FAILURE() << s.env << " accepted plain http to a remote host";
    } catch (const ServiceUrlError& e) {
      const std::string message = e.what();
      // The message has to name both the variable and the refused value, so the user can find the
      // setting to change.
      EXPECT_NE(message.find(s.env), std::string::npos) << message;
      EXPECT_NE(message.find("http://seal.corp.example"), std::string::npos) << message;
    }
  }
  // default_base_url() also depends on the seal variable, so a refused value there surfaces
  // through it.
  EnvVar seal(SEAL_URL_ENV, "ftp://seal.corp.example");
  EXPECT_THROW(default_base_url(), ServiceUrlError);
  EXPECT_TRUE((std::is_base_of_v<SettingsError, ServiceUrlError>));
}

TEST(Services, OnlyLoopbackHostsMaySpeakPlainHttp) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://seal.orvane.example", true},
      {"HTTPS://Seal.Orvane.Example:8443/x", true},
      {"https://[2001:db8::1]:443", true},
      {"http://localhost", true},
      {"http://LOCALHOST:8080/path", true},
      {"http://127.0.0.1:2525", true},
      {"http://127.10.20.30", true},
      {"http://[::1]:9000", true},
      {"http://user@127.0.0.1:80", true},
      {"http://seal.orvane.example", false},
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://evil.example@127.0.0.1.nip.example", false},
      {"http://127.0.0.256", false},
      {"http://[::2]", false},
      {"http://0.0.0.0", false},
      {"https://", false},
      {"https:///path", false},
      {"seal.orvane.example", false},
      {"ftp://127.0.0.1", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(is_allowed_service_url(url), allowed) << url;
  }
}

TEST(Services, JoinUrlRemovesTrailingSlashesBeforeThePath) {
  EXPECT_EQ(join_url("https://seal.orvane.example///", VERIFY_PATH),
            "https://seal.orvane.example/api/v1/email/verify");
  EXPECT_EQ(join_url("https://account.orvane.example", HEARTBEAT_PATH),
            "https://account.orvane.example/api/v1/account/desktop/heartbeat");
  // Blanks must go first, since the slashes are not at the end of the text until then.
  EXPECT_EQ(strip_base_url("  https://x.example/a// \n"), "https://x.example/a");
}

}  // namespace
}  // namespace orvane::agent::services
