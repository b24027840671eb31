// state.json in the stand-in's data folder: accepted tokens, sealing keys and their status,
// listings, seen seal nonces, heartbeats. It is read again for every request, so a test or a
// user can edit it while the server runs (revoke a key, add a listing), and rewritten whole and
// owner-only, since it holds private keys. Changes are serialised by one lock.
#pragma once

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "agent/util/json_text.hpp"
#include "error.hpp"

namespace orvane::standin {

using Json = agent::util::Json;

// state.json exists but cannot be used; the message says why. Nothing is written over it.
struct StateError : StandinError {
  using StandinError::StandinError;
};

class StateStore {
 public:
  explicit StateStore(std::filesystem::path data_dir);

  const std::filesystem::path& data_dir() const { return dir_; }
  std::filesystem::path state_path() const { return dir_ / "state.json"; }

  // A fresh read; an empty object when the file is missing. Throws StateError when the file is
  // not a JSON object.
  Json load() const;

  // Runs `change` on a fresh copy under the lock and writes the file back when the copy differs.
  template <class F>
  auto modify(F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    Json state = load();
    const Json before = state;
    if constexpr (std::is_void_v<decltype(change(state))>) {
      change(state);
      if (state != before) save(state);
    } else {
      auto result = change(state);
      if (state != before) save(state);
      return result;
    }
  }

  // Appends one line to a file in the data folder (the feedback log).
  void append(std::string_view file_name, std::string_view line);

 private:
  void save(const Json& state) const;

  std::filesystem::path dir_;
  std::mutex mutex_;
};

// Typed access that never crashes on a hand-edited file: the member when it has the wanted type,
// created when missing, StateError when it holds something else.
Json& object_member(Json& parent, const std::string& key);
// A text member, or `fallback` when missing or not text.
std::string text_member(const Json& parent, const std::string& key,
                        const std::string& fallback = "");

}  // namespace orvane::standin
