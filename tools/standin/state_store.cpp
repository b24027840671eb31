/*
 * Loads state.json as a JSON object, writes it back for modify() and appends lines to other files
 * in the folder. load() and save() take no lock, because modify() calls them while already holding
 * the mutex. The free functions work on the loaded copy, so a member they create reaches the disk
 * only through modify().
 */
#include "state_store.hpp"

#include <optional>
#include <system_error>

#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"

namespace orvane::standin {

namespace fs = std::filesystem;
namespace util = agent::util;

StateStore::StateStore(fs::path data_dir) : dir_(std::move(data_dir)) {
  std::error_code ec;
  // A folder that already exists sets no error here.
  fs::create_directories(dir_, ec);
  if (ec) throw StateError("Cannot create the data folder " + dir_.string() + ": " + ec.message());
  // Private keys live here: keep the folder to its owner.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
}

Json StateStore::load() const {
  std::optional<std::string> text;
  try {
    text = util::read_file_if_exists(state_path());
  } catch (const std::exception& e) {
    throw StateError(std::string("state.json cannot be read: ") + e.what());
  }
  // A blank file counts as a missing one: "\n" gives {} instead of a parse error.
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json state;
  try {
    state = util::parse_json(*text);
  } catch (const std::exception& e) {
    throw StateError(std::string("state.json is not valid JSON: ") + e.what());
  }
  if (!state.is_object()) throw StateError("state.json must hold a JSON object.");
  return state;
}

void StateStore::save(const Json& state) const {
  util::WriteOptions options;
  options.owner_only = true;
  util::write_file_atomic(state_path(), util::dump_indented(state) + "\n", options);
}

void StateStore::append(std::string_view file_name, std::string_view line) {
  // modify() holds this same non-recursive mutex, so its callback must not call append().
  std::lock_guard<std::mutex> lock(mutex_);
  util::append_line(dir_ / std::string(file_name), line);
}

Json& object_member(Json& parent, const std::string& key) {
  auto it = parent.find(key);
  // Null counts as missing: {"a": null} becomes {"a": {}}, a difference that makes modify() save.
  if (it == parent.end() || it->is_null()) {
    parent[key] = Json::object();
    return parent[key];
  }
  if (!it->is_object()) throw StateError("state.json: \"" + key + "\" must be an object.");
  return *it;
}

std::string text_member(const Json& parent, const std::string& key, const std::string& fallback) {
  if (!parent.is_object()) return fallback;
  auto it = parent.find(key);
  return (it != parent.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

}  // namespace orvane::standin
