#include "agent/folder_source.hpp"

#include "agent/util/files.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace orvane::agent {

namespace fs = std::filesystem;

std::string FolderSource::key_for(const fs::path& file) {
  std::error_code ec;
  fs::path resolved = fs::canonical(file, ec);
  // A dangling link has no canonical form; keep its absolute name so the read below reports it.
  if (ec) resolved = fs::absolute(file).lexically_normal();
  return "folder:" + resolved.string();
}

std::vector<FetchedMail> FolderSource::poll(const SeenStore& seen) const {
  std::vector<FetchedMail> mails;
  std::error_code ec;
  if (!fs::is_directory(inbox, ec)) return mails;

  std::vector<fs::path> files;
  fs::directory_iterator it(inbox, ec);
  if (ec) {
    throw util::FileError("Cannot list " + inbox.string() + ": " + ec.message());
  }
  for (const fs::directory_entry& entry : it) {
    const fs::path& path = entry.path();
    if (path.filename().string().ends_with(".eml") == false) continue;
    // A sub-folder that happens to be called x.eml holds no message; reading it would fail
    // every pass.
    std::error_code type_ec;
    if (fs::is_directory(path, type_ec)) continue;
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());

  std::set<std::string> offered;
  for (const fs::path& path : files) {
    std::string key = key_for(path);
    // A link in the folder to another file of the folder is the same message: offer it once,
    // or one pass would check it and warn about it twice.
    if (seen.has(key) || !offered.insert(key).second) continue;
    mails.push_back(FetchedMail{std::move(key), util::read_file(path), path.filename().string()});
  }
  return mails;
}

}  // namespace orvane::agent
