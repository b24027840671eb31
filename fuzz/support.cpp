/*
 * Builds one folder tree per process and points the environment into it before any path is handed
 * out. fresh_dir goes through scratch_dir, so whichever is called first does the setup. That call
 * has to come before code that reads HOME or the XDG variables, because a value read earlier still
 * names the real folders.
 */
#include "fuzz/support.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace orvane::fuzz {

namespace fs = std::filesystem;

namespace {

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch_dir(), ignored);
}

fs::path make_scratch() {
  // mkdtemp overwrites the X's in place, so it needs a writable buffer; afterwards pattern holds
  // the real name.
  std::string pattern = (fs::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the scratch folder");
  const fs::path dir(pattern);
  for (const char* name : {"home", "config", "state", "data", "runtime"})
    fs::create_directories(dir / name);
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  // The session bus (and the keyring on it) stays out of reach: nothing a target does may land
  // in the secret store of whoever runs it.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return dir;
}

}  // namespace

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    fs::path made = make_scratch();
    std::atexit(remove_scratch);
    return made;
  }();
  return dir;
}

// The name must be relative and not empty: joining an absolute path drops scratch_dir(), and
// remove_all would then empty a folder elsewhere.
fs::path fresh_dir(std::string_view name) {
  const fs::path dir = scratch_dir() / name;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The pieces are views into the caller's buffer, which must outlive them. "a\n=====\n" gives "a"
// and an empty last piece.
std::vector<std::string_view> split_pieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = input.find(SEPARATOR);
    if (at == std::string_view::npos) break;
    pieces.push_back(input.substr(0, at));
    input.remove_prefix(at + SEPARATOR.size());
  }
  pieces.push_back(input);
  return pieces;
}

}  // namespace orvane::fuzz
