// Linux: the kernel's socket tables name the listening socket's inode, and /proc/<pid>/fd of the
// process that holds it links to "socket:[inode]". Processes of other users cannot be looked
// into; the port is then known to be taken without a name.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/diag/port_owner.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

// Reads to the end of the stream rather than asking for a size, because /proc files report a size
// of zero; a file that cannot be opened gives empty text.
std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Walks the numeric folders of /proc and returns the first process with a descriptor linked to one
// of the inodes, so when a parent and child share the socket only one is named. Inode 48213 is
// looked for as "socket:[48213]".
std::optional<PortHolder> holder_of(const std::vector<unsigned long>& inodes) {
  std::vector<std::string> targets;
  for (unsigned long inode : inodes) targets.push_back("socket:[" + std::to_string(inode) + "]");
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (!all_digits(pid)) continue;
    std::error_code fd_error;
    // With an error code given, a folder we may not open yields an empty loop, and the search
    // moves on to the next process.
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const fs::path target = fs::read_symlink(fd.path(), link_error);
      // The descriptor may have been closed since the folder was listed.
      if (link_error) continue;
      if (std::find(targets.begin(), targets.end(), target.string()) == targets.end()) continue;
      std::string name = read_small_file(process.path() / "comm");
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      return PortHolder{std::stol(pid), name.empty() ? "unknown program" : name};
    }
  }
  return std::nullopt;
}

}  // namespace

PortUse port_use(int port) {
  std::vector<unsigned long> inodes;
  bool read_any = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream probe(table);
    if (!probe) continue;
    read_any = true;
    const std::vector<unsigned long> found = listening_inodes(read_small_file(table), port);
    inodes.insert(inodes.end(), found.begin(), found.end());
  }
  // Neither table opened, so known stays false and the caller must probe; one readable table is
  // enough to answer.
  if (!read_any) return {};
  PortUse use{true, !inodes.empty(), std::nullopt};
  if (use.listening) use.holder = holder_of(inodes);
  return use;
}

long current_process_id() { return static_cast<long>(::getpid()); }

}  // namespace orvane::agent
