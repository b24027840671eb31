// orvane-signal FILE...: for each message file (or each path read from standard input when none
// is given), one line "path<TAB>warn<TAB>rule<TAB>reason": whether an unsealed copy of it, from a
// sender without a listing, would warn in the watch, the rule, and the first reason given. The
// labelled set's report (scripts/signal) reads these lines.
#include <iostream>
#include <string>

#include "agent/rules/alerts.hpp"
#include "agent/util/allocator.hpp"
#include "agent/util/files.hpp"

namespace {

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int judge(const std::string& path) {
  using namespace orvane::agent;
  std::string raw;
  try {
    raw = util::read_file(path);
  } catch (const std::exception& error) {
    std::cout << path << "\terror\t\t" << one_line(error.what()) << "\n";
    return 1;
  }
  const MailText text = read_mail_text(raw);
  const auto explained = explain_alert(util::Json::object(), text, {},
                                       "no_listing_for_this_address", reply_paths_elsewhere(raw));
  std::cout << path << "\t" << (explained ? 1 : 0) << "\t" << (explained ? explained->rule : "")
            << "\t"
            << (explained && !explained->reasons.empty() ? one_line(explained->reasons.front())
                                                         : "")
            << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::agent::util::keep_freed_memory_for_reuse();
  int failures = 0;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) failures += judge(argv[i]);
  } else {
    for (std::string path; std::getline(std::cin, path);) {
      if (!path.empty()) failures += judge(path);
    }
  }
  return failures == 0 ? 0 : 1;
}
