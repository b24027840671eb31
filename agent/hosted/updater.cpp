/*
 * Finds out which version is installed, reads the published one from the download site and decides
 * whether to offer it. update_available drives the check: it takes the channel data and installed
 * version from its arguments or gets them through fetch_latest and packaged_version, then fills an
 * UpdateResult. The installed version comes from the environment, then VERSION files, then the
 * compiled-in value. Lookup problems on the local side fall through to the next source, while
 * failures of the download reach the caller as exceptions.
 */
#include "agent/hosted/updater.hpp"

#include <chrono>
#include <system_error>

#include "agent/settings/config.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/env.hpp"
#include "agent/util/exe_dir.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kChannelTimeout{15};

std::string trimmed_file(const fs::path& path) {
  try {
    if (auto text = util::read_file_if_exists(path)) return util::trim_space(*text);
  } catch (const std::exception&) {
    // An unreadable VERSION file is as good as none: the next source gets its turn.
  }
  return {};
}

// A JSON member read as text: strings as they are, numbers as written, anything else empty.
std::string text_of(const util::Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // A version written as a bare number keeps its JSON spelling: 2.5 becomes "2.5".
  if (it->is_number()) return it->dump();
  return {};
}

// The result points into the given object, so it is valid only while that object lives unchanged.
// Null stands for both a missing member and one of another type, which lets callers chain lookups.
const util::Json* member_object(const util::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

util::Json UpdateResult::to_json() const {
  return util::Json{{"available", available}, {"installed", installed}, {"latest", latest},
                    {"signed", is_signed},    {"href", href},           {"page", page}};
}

bool running_packaged_from(const fs::path& executable_dir) {
  std::error_code ec;
  fs::path dir = executable_dir;
  // Level 0 is the program's own folder, so at most three parents are searched as well. An error
  // from exists goes into ec and counts as "not found" instead of throwing.
  for (int level = 0; level < 4 && !dir.empty(); ++level) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return false;
    // The root is its own parent; without this test the remaining rounds would search it again.
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return true;
}

bool running_packaged() {
  try {
    return running_packaged_from(util::executable_dir());
  } catch (const std::exception&) {
    // With no known program folder the answer is "not packaged", the opposite of what
    // running_packaged_from gives when it finds no build tree.
    return false;
  }
}

std::string packaged_version_from(const fs::path& executable_dir, bool packaged) {
  if (std::string v = trimmed_file(executable_dir / "orvane_desktop" / "VERSION"); !v.empty())
    return v;
  // Outside a packaged program these two places are skipped, so a VERSION file that happens to lie
  // in a build folder is not taken for the installed version.
  if (packaged) {
    if (std::string v = trimmed_file(executable_dir / "VERSION"); !v.empty()) return v;
    if (std::string v = trimmed_file(executable_dir / "payload" / "VERSION"); !v.empty()) return v;
  }
  return {};
}

std::string built_in_version() {
#ifdef ORVANE_VERSION
  return util::trim_space(ORVANE_VERSION);
#else
  return {};
#endif
}

std::string packaged_version() {
  // The environment value is trimmed before the test, so one holding only spaces counts as unset.
  if (std::string v = util::trim_space(util::get_env_or_empty(APP_VERSION_ENV)); !v.empty())
    return v;
  try {
    const fs::path dir = util::executable_dir();
    if (std::string v = packaged_version_from(dir, running_packaged_from(dir)); !v.empty())
      return v;
  } catch (const std::exception&) {
    // No program folder to look in: the version this program was built as still holds.
  }
  // Nothing ships a VERSION file beside an installed program: the version it was built as is
  // what the user has.
  return built_in_version();
}

std::string release_channel_url() {
  return services::join_url(services::download_base_url(), services::RELEASE_CHANNEL_PATH);
}

util::Json fetch_latest(const std::optional<std::string>& url) {
  util::HttpRequest request;
  request.method = "GET";
  request.url = url ? *url : release_channel_url();
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "Orvane-desktop"}};
  request.timeout = kChannelTimeout;
  const util::HttpResponse response = util::http_request(request);
  if (response.status < 200 || response.status >= 300) {
    throw UpdateCheckError("The update check failed: the download site answered HTTP " +
                           std::to_string(response.status) + ".");
  }
  // An empty body would not parse as JSON; answered here, it means "nothing published" and raises
  // no error.
  if (response.body.empty()) return util::Json::object();
  util::Json parsed;
  try {
    // Only the parse is inside the try block, so transport errors from http_request keep their own
    // type.
    parsed = util::parse_json(response.body);
  } catch (const std::exception&) {
    throw UpdateCheckError(
        "The update check failed: the download site's release file is not JSON.");
  }
  return parsed.is_object() ? parsed : util::Json::object();
}

UpdateResult update_available(const std::optional<util::Json>& latest,
                              const std::optional<std::string>& installed) {
  // Kept as a local copy because the member_object pointers below refer into it.
  const util::Json channel = latest ? *latest : fetch_latest();
  UpdateResult result;
  result.installed = util::trim_space(installed ? *installed : packaged_version());
  result.latest = util::trim_space(text_of(channel, "version"));
  if (channel.is_object()) {
    if (const auto it = channel.find("signed"); it != channel.end())
      result.is_signed = as_bool(*it, false);
  }

  std::string href;
  if (const util::Json* files = member_object(channel, "files")) {
    if (const util::Json* windows = member_object(*files, "windows"))
      href = text_of(*windows, "href");
  }
  // Covers a missing files or windows object as well as a missing, empty or non-text href.
  if (href.empty()) href = DEFAULT_WINDOWS_DOWNLOAD;
  const std::string base = services::download_base_url();
  // Anything not starting with "http" is taken as a path on the download site. Leading slashes are
  // dropped because one is added here: "/files/a.zip" has start 1 and gives base + "/files/a.zip",
  // and a link of slashes alone gives base + "/".
  if (!href.starts_with("http")) {
    const auto start = href.find_first_not_of('/');
    href = base + "/" + (start == std::string::npos ? std::string() : href.substr(start));
  }
  result.href = href;
  result.page = services::join_url(base, services::DOWNLOAD_PAGE_PATH);
  // Both versions must be known before anything is offered. The comparison is plain inequality of
  // trimmed texts: installed "2.1" with latest "2.0" gives true, and so does "2.0" with "2.0.0".
  result.available =
      !result.installed.empty() && !result.latest.empty() && result.installed != result.latest;
  return result;
}

}  // namespace orvane::agent
