// Where the files that ship with the programs (the CA bundle, the icons) are found at run time.
// Nothing is looked up by an absolute path fixed at build time: every place is relative to the
// running program, so an installed package, an unpacked package in any folder, a macOS bundle
// and a build folder all find their own copy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::agent::util {

// The folders that may hold the shipped data files of a program in `program_dir`, most specific
// first: the program's own folder (a build folder, a Windows installation), the bundle's
// Resources folder (macOS: Contents/MacOS -> Contents/Resources), and the data folder of a Unix
// prefix (<prefix>/bin -> <prefix>/share/orvane).
std::vector<std::filesystem::path> shipped_data_dirs(const std::filesystem::path& program_dir);

// `name` in the first of shipped_data_dirs(program_dir) that holds it as a file. When none does,
// the path beside the program, so an error names the place where a build puts it.
std::filesystem::path shipped_file_in(const std::filesystem::path& program_dir,
                                      const std::string& name);

// shipped_file_in() for the running program. Throws std::runtime_error when the system will not
// say where the program is.
std::filesystem::path shipped_file(const std::string& name);

}  // namespace orvane::agent::util
