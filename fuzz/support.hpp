// What every fuzz target shares: a private scratch folder (so no target reads or writes the
// real settings, state or secret store of whoever runs it) and small helpers to split one input
// into the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

// A folder of this process, created on first use and removed at exit. The first call also
// points HOME and the XDG folders there, so the default settings and state paths land inside.
const std::filesystem::path& scratch_dir();

// An empty folder below scratch_dir() with this name (emptied when it held anything).
std::filesystem::path fresh_dir(std::string_view name);

// Writes the bytes whole (the file replaced).
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every SEPARATOR; the pieces in order (at least one, maybe empty).
inline constexpr std::string_view SEPARATOR = "\n=====\n";
std::vector<std::string_view> split_pieces(std::string_view input);

}  // namespace orvane::fuzz
