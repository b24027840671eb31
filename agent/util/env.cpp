/*
 * Guards the process environment with one mutex and keeps, under the same mutex, a set of variable
 * names that hold secrets. Setting or marking a secret adds its name, and child_environment leaves
 * out the entries whose names are in the set. Names are never taken out again: a variable that is
 * unset and later set stays hidden from children.
 */
#include "agent/util/env.hpp"

#include <mutex>
#include <set>

#include "agent/util/env_raw.hpp"

namespace orvane::agent::util {
namespace {

std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& secret_names() {
  static std::set<std::string> names{"ORVANE_API_TOKEN", "ORVANE_IMAP_PASSWORD",
                                     "ORVANE_SMTP_PASSWORD", "ORVANE_GRAPH_TOKEN",
                                     "ORVANE_GMAIL_APP_PASSWORD"};
  return names;
}

// The caller holds env_mutex(). It is not recursive, so calling set_env from set_secret_env would
// deadlock.
void set_locked(const std::string& name, const std::string& value) { raw_env::set(name, value); }

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  std::lock_guard lock(env_mutex());
  return raw_env::get(name);
}

std::string get_env_or_empty(const std::string& name) { return get_env(name).value_or(""); }

void set_env(const std::string& name, const std::string& value) {
  std::lock_guard lock(env_mutex());
  set_locked(name, value);
}

void unset_env(const std::string& name) {
  std::lock_guard lock(env_mutex());
  raw_env::unset(name);
}

void set_secret_env(const std::string& name, const std::string& value) {
  std::lock_guard lock(env_mutex());
  // Marked and set under one lock, so child_environment cannot list the new value while the name
  // is still unmarked.
  secret_names().insert(name);
  set_locked(name, value);
}

void mark_secret_env(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard lock(env_mutex());
  secret_names().insert(name);
}

bool is_secret_env(const std::string& name) {
  std::lock_guard lock(env_mutex());
  return secret_names().count(name) > 0;
}

std::vector<std::string> child_environment() {
  std::lock_guard lock(env_mutex());
  std::vector<std::string> out;
  for (const std::string& text : raw_env::entries()) {
    const auto eq = text.find('=');
    const std::string name = eq == std::string::npos ? text : text.substr(0, eq);
    if (secret_names().count(name) == 0) out.push_back(text);
  }
  return out;
}

}  // namespace orvane::agent::util
