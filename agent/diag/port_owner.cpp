/*
 * Finds listening sockets in the text of Linux's TCP tables by comparing the state and hex port of
 * each row. It works on text alone and opens no file, so the caller reads the tables and passes
 * them in.
 */
#include "agent/diag/port_owner.hpp"

#include <charconv>
#include <sstream>

namespace orvane::agent {

namespace {

// "0100007F:09DD" -> 0x09DD; nothing when the text has no hex port after its last ':'.
std::optional<int> hex_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = address.substr(colon + 1);
  int port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
  // A half-read number such as "09DG" counts as no port, and so does an empty or overflowing one.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

}  // namespace

std::vector<unsigned long> listening_inodes(std::string_view proc_net_text, int port) {
  // Columns: sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
  constexpr std::string_view kListen = "0A";
  std::vector<unsigned long> inodes;
  std::istringstream lines{std::string(proc_net_text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    // A local address without a port gives nullopt, which differs from every int, so such a row
    // drops out here; the header row fails on its state column.
    if (state != kListen || hex_port(local) != port) continue;
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(inode.data(), inode.data() + inode.size(), value);
    if (error == std::errc() && end == inode.data() + inode.size()) inodes.push_back(value);
  }
  return inodes;
}

}  // namespace orvane::agent
