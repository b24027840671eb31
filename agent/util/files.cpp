#include "agent/util/files.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>

#include "agent/util/process.hpp"

namespace orvane::agent::util {

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  return read_file(path);
}

fs::path default_tmp_path(const fs::path& path) {
  // Two writers of one file (the watch and a manual check, or two processes) must never share a
  // staging file: one would rename or delete the other's. A token drawn once per process plus a
  // counter makes every call's name its own; the process id lets a later run tell the staging
  // files of a killed writer from those of a live one.
  static const unsigned process_token = std::random_device{}();
  static std::atomic<unsigned long> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".p%ld-%08x-%lu.tmp", current_process_id(), process_token,
                ++counter);
  fs::path tmp = path;
  tmp += suffix;
  return tmp;
}

namespace {

// Takes a run of characters that pass `keep` from the end of `text`; false when there is none.
template <typename Keep>
bool take_back(std::string_view& text, std::string_view& run, Keep keep) {
  std::size_t n = 0;
  while (n < text.size() && keep(static_cast<unsigned char>(text[text.size() - 1 - n]))) ++n;
  if (n == 0) return false;
  run = text.substr(text.size() - n);
  text.remove_suffix(n);
  return true;
}

bool take_back_char(std::string_view& text, char c) {
  if (text.empty() || text.back() != c) return false;
  text.remove_suffix(1);
  return true;
}

}  // namespace

StagingName parse_staging_name(std::string_view name) {
  // NAME.p<pid>-<8 hex>-<n>.tmp, or the earlier NAME.<8 hex>-<n>.tmp.
  constexpr std::string_view kTail = ".tmp";
  if (name.size() <= kTail.size() || name.substr(name.size() - kTail.size()) != kTail) return {};
  name.remove_suffix(kTail.size());
  const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  const auto hex = [](unsigned char c) { return std::isdigit(c) != 0 || (c >= 'a' && c <= 'f'); };
  std::string_view count, token, pid;
  if (!take_back(name, count, digit) || !take_back_char(name, '-')) return {};
  if (!take_back(name, token, hex) || token.size() != 8) {
    // A hex run longer than 8 ends in the token's digits: not ours either way.
    return {};
  }
  if (take_back_char(name, '.')) return name.empty() ? StagingName{} : StagingName{true, {}};
  if (!take_back_char(name, '-') || !take_back(name, pid, digit) || pid.size() > 9 ||
      !take_back_char(name, 'p') || !take_back_char(name, '.') || name.empty())
    return {};
  return StagingName{true, std::stol(std::string(pid))};
}

std::size_t remove_stale_staging(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const StagingName staging = parse_staging_name(it->path().filename().string());
    if (!staging.ours) continue;
    std::error_code item;
    if (!fs::is_regular_file(it->symlink_status(item))) continue;
    if (staging.pid) {
      if (*staging.pid == current_process_id() || process_running(*staging.pid)) continue;
    } else {
      const auto written = fs::last_write_time(it->path(), item);
      if (item || now - written < std::chrono::hours(1)) continue;
    }
    if (fs::remove(it->path(), item)) ++removed;
  }
  return removed;
}

}  // namespace orvane::agent::util
