#include "agent/settings/event_log.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/settings/error.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/regex.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;

namespace {

// One compiled rule of the redaction. The replacement is a list of pieces: literal text or the
// text of a capture group, so "$1[redacted]" needs no template parsing at run time.
struct Piece {
  int group = -1;  // -1: literal
  std::string literal;
};

class Rule {
 public:
  // UCP gives \s, \b and \S their Unicode meaning, as the messages we log are Unicode text.
  // Subjects are valid UTF-8 by the time they get here (see valid_utf8).
  Rule(const char* pattern, uint32_t extra_options, std::vector<Piece> replacement)
      : regex_(pattern, extra_options, "redaction pattern"), replacement_(std::move(replacement)) {}

  // Replaces every match, left to right, without overlap; text must be valid UTF-8. Throws
  // std::runtime_error when the matcher gives up (resource limits); redact() then masks it all.
  std::string apply(const std::string& text) const {
    const util::Regex::MatchData data = regex_.new_match_data();
    std::string out;
    PCRE2_SIZE start = 0;
    while (start < text.size()) {
      // The text was made valid UTF-8 once in redact(); checking it again on every match would
      // make long texts with many matches quadratic.
      const int rc = regex_.match(text, start, PCRE2_NO_UTF_CHECK, data.get());
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) throw SettingsError("redaction match failed");
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
      out.append(text, start, ov[0] - start);
      for (const Piece& piece : replacement_) {
        if (piece.group < 0) {
          out += piece.literal;
        } else if (piece.group < rc && ov[2 * piece.group] != PCRE2_UNSET) {
          out.append(text, ov[2 * piece.group], ov[2 * piece.group + 1] - ov[2 * piece.group]);
        }
      }
      if (ov[1] == ov[0]) {
        // None of our patterns can match empty text; should one ever, stop rather than loop.
        throw std::logic_error("redaction pattern matched empty text");
      }
      start = ov[1];
    }
    if (start < text.size()) out.append(text, start, std::string::npos);
    return out;
  }

 private:
  util::Regex regex_;
  std::vector<Piece> replacement_;
};

struct Rules {
  // The word "bearer" anywhere, its white space kept, the token after it masked.
  Rule bearer{R"((bearer\s+)\S+)", PCRE2_CASELESS, {{1, {}}, {-1, "[redacted]"}}};
  // A secret-bearing keyword as a whole word, ":" or "=", then the value up to white space.
  Rule key_value{
      R"(\b(token|password|secret|api[_-]?key|authorization|app[_-]?password)(\s*[:=]\s*)\S+)",
      PCRE2_CASELESS,
      {{1, {}}, {2, {}}, {-1, "[redacted]"}}};
  // A Gmail-style app password: four whole words of four lower-case ASCII letters.
  Rule app_password{
      R"(\b[a-z]{4}\s+[a-z]{4}\s+[a-z]{4}\s+[a-z]{4}\b)", 0, {{-1, "[redacted-app-password]"}}};
  // An e-mail address with a proper domain; only its local part is hidden.
  Rule address{
      R"(\b[A-Za-z0-9._%+\-]+@([A-Za-z0-9.\-]+\.[A-Za-z]{2,})\b)", 0, {{-1, "***@"}, {1, {}}}};
};

const Rules& rules() {
  // Compiled once, on first use; the initialisation of a function-local static is thread-safe
  // and compiled patterns are read-only afterwards, so threads share them freely.
  static const Rules compiled;
  return compiled;
}

}  // namespace

bool debug_enabled() {
  const std::string value =
      util::ascii_lower(util::trim_ascii(util::get_env_or_empty("ORVANE_DEBUG")));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

std::string redact(std::string_view text) {
  std::string out = util::utf8_with_replacement(text);
  std::erase(out, '\0');
  try {
    const Rules& r = rules();
    // The order matters: bearer first, so "Authorization: Bearer x" loses both the scheme and
    // the token to the key-value rule afterwards.
    out = r.bearer.apply(out);
    out = r.key_value.apply(out);
    out = r.app_password.apply(out);
    out = r.address.apply(out);
  } catch (const std::exception&) {
    // A text we cannot inspect is not written in the clear.
    return "[redacted]";
  }
  return out;
}

fs::path log_path(const std::optional<fs::path>& state_dir) {
  // An empty folder name is no folder: never the working directory.
  if (state_dir && !state_dir->empty()) return *state_dir / LOG_NAME;
  fs::path dir;
  try {
    dir = load_config().state_dir;
  } catch (...) {
    // Broken settings must not cost us the log; it goes to the default place instead.
    dir = default_state_dir();
  }
  return dir / LOG_NAME;
}

std::string format_log_line(std::string_view event, const LogFields& fields, util::TimePoint when) {
  util::Json line = util::Json::object();
  line["ts"] = util::format_utc_z(when);
  line["event"] = std::string(event);
  for (const LogField& field : fields) {
    if (!field.value.present()) continue;
    line[field.name] = redact(field.value.text());
  }
  return util::dump_line(line);
}

namespace {

// One lock for every writer of a bounded log in this process: an append that lands between the
// trim's read and its rename would otherwise be lost with the old file.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// Cuts the file to its last MAX_LOG_BYTES / 2 bytes.
void cut_log(const fs::path& path) {
  const std::string content = util::read_state_if_exists(path).value_or(std::string());
  if (content.size() <= MAX_LOG_BYTES) return;
  const std::size_t keep = MAX_LOG_BYTES / 2;
  // Cut at the byte count, not at a line: the first line kept is usually a fragment.
  util::write_state(path, std::string_view(content).substr(content.size() - keep));
}

// The one notice of a state file set aside as damaged: a line in the event log of the state
// folder it belongs to.
void log_set_aside(const util::StateSetAside& notice) {
  log_event(
      notice.options.event,
      {{"file", notice.file.filename()}, {"error", notice.why}, {"kept", notice.kept}},
      LogTarget{notice.options.log_dir.value_or(notice.file.parent_path()), notice.options.clock});
}

}  // namespace

namespace event_log_detail {

bool install_state_notice() {
  util::set_state_notice(&log_set_aside);
  return true;
}

}  // namespace event_log_detail

void trim_log(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size <= MAX_LOG_BYTES) return;
  cut_log(path);
}

void append_bounded_line(const fs::path& path, std::string_view line) {
  std::lock_guard lock(log_mutex());
  if (util::append_line(path, line) > MAX_LOG_BYTES) cut_log(path);
}

void log_event(std::string_view event, const LogFields& fields, const LogTarget& target) {
  try {
    const util::Clock& clock = target.clock ? *target.clock : util::system_clock();
    const std::string line = format_log_line(event, fields, clock.now());
    append_bounded_line(log_path(target.state_dir), line);
  } catch (...) {
    // The event is lost; whoever reported it carries on.
  }
}

std::string error_type_name(const std::exception& error) {
  std::string name = typeid(error).name();
#if defined(__GNUG__)
  // GCC and Clang hand out mangled names; MSVC's are readable already ("class x::Y").
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) name = demangled.get();
#endif
  if (const auto space = name.rfind(' '); space != std::string::npos) name.erase(0, space + 1);
  // Keep the last component of a qualified name; template arguments do not occur in our errors.
  const auto colon = name.rfind("::");
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace orvane::agent
