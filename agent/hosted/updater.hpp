// The update check: the installed version, the download site's release channel file, and the
// decision whether to offer a download. Versions are compared as texts; there is no ordering, so
// a build newer than the published one is offered the published one too (that is how a pulled
// release gets replaced on machines that already took it).
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/hosted/error.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

// The link used when the channel file names none.
inline constexpr const char* DEFAULT_WINDOWS_DOWNLOAD = "files/orvane-watch-windows.zip";
inline constexpr const char* APP_VERSION_ENV = "ORVANE_APP_VERSION";

// The channel file answered an HTTP error status or a body that is not JSON.
struct UpdateCheckError : HostedError {
  using HostedError::HostedError;
};

struct UpdateResult {
  bool available = false;
  std::string installed;
  std::string latest;
  bool is_signed = false;
  std::string href;  // absolute download link
  std::string page;  // the download page

  // available, installed, latest, signed, href, page — in that order.
  util::Json to_json() const;
};

// True when this program runs as the installed application rather than from a CMake build
// tree (a CMakeCache.txt beside the executable or a few levels above it).
bool running_packaged();
bool running_packaged_from(const std::filesystem::path& executable_dir);

// The installed version: ORVANE_APP_VERSION; else orvane_desktop/VERSION beside the program;
// else, for the packaged application only, VERSION and then payload/VERSION beside it; else the
// version this program was built as (built_in_version). Each source is trimmed; the first
// non-empty one wins. "" only when none of them knows.
std::string packaged_version();
// The project version compiled into this program ("" for a build that names none).
std::string built_in_version();
// The file part of the lookup, for a given program directory.
std::string packaged_version_from(const std::filesystem::path& executable_dir, bool packaged);

// The channel file's address on the download site.
std::string release_channel_url();

// GETs the release channel file (15 s). An empty body or a JSON value that is not an object
// gives an empty object. Throws util::HttpError for transport failures, UpdateCheckError for an
// HTTP error status or a body that is not JSON, services::ServiceUrlError for a refused
// ORVANE_DOWNLOAD_URL.
util::Json fetch_latest(const std::optional<std::string>& url = std::nullopt);

// The update decision. A channel file or installed version not given is fetched or looked up;
// fetch failures pass to the caller.
UpdateResult update_available(const std::optional<util::Json>& latest = std::nullopt,
                              const std::optional<std::string>& installed = std::nullopt);

}  // namespace orvane::agent
