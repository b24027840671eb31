/*
 * Turns the outcome of a bounded file read into one of four states and moves damaged files out of
 * the way. read_state does the classifying; the optional and JSON readers build on it, one turning
 * bad states into exceptions, the other adding parse and shape checks. Reading never sets a file
 * aside: the caller does that with set_aside_state, which renames first and then calls the
 * process-wide listener, if one is installed.
 */
#include "agent/util/state_file.hpp"

#include <atomic>
#include <string>
#include <system_error>

namespace orvane::agent::util {
namespace {

std::atomic<StateNotice>& notice_listener() {
  // A function-local static is ready on first use, even when a listener is installed during
  // another file's static initialisation.
  static std::atomic<StateNotice> listener{nullptr};
  return listener;
}

// A writer of another process may be in the middle of an append: a few more looks.
constexpr int MAX_CHANGED_READS = 4;

}  // namespace

StateText read_state(const fs::path& path, std::uintmax_t max_bytes) {
  RegularFile file;
  for (int attempt = 0; attempt < MAX_CHANGED_READS; ++attempt) {
    file = read_regular_file(path, max_bytes);
    // Only a file that changed under the read is tried again; a fourth such result leaves the loop
    // as it is and becomes unreadable below.
    if (file.status != RegularFile::Status::changed) break;
  }
  StateText out;
  out.kind = file.stamp.kind;
  switch (file.status) {
    case RegularFile::Status::read:
      out.status = StateText::Status::read;
      out.bytes = std::move(file.bytes);
      return out;
    case RegularFile::Status::not_regular:
      if (file.stamp.kind == FileStamp::Kind::missing) {
        out.status = StateText::Status::missing;
        return out;
      }
      out.status = StateText::Status::damaged;
      out.reason = "not a regular file (" + file.reason + ")";
      return out;
    case RegularFile::Status::too_large:
      out.status = StateText::Status::damaged;
      out.reason = "larger than " + std::to_string(max_bytes) + " bytes";
      return out;
    case RegularFile::Status::changed:
      out.status = StateText::Status::unreadable;
      out.reason = "it kept changing while it was read";
      return out;
    case RegularFile::Status::unreadable:
      break;
  }
  // An open that failed because nothing is there is a missing file, not an unreadable one.
  out.kind = stamp_of(path).kind;
  if (out.kind == FileStamp::Kind::missing) {
    out.status = StateText::Status::missing;
    return out;
  }
  out.status = StateText::Status::unreadable;
  out.reason = file.reason;
  return out;
}

std::optional<std::string> read_state_if_exists(const fs::path& path, std::uintmax_t max_bytes) {
  StateText text = read_state(path, max_bytes);
  switch (text.status) {
    case StateText::Status::missing:
      return std::nullopt;
    case StateText::Status::read:
      return std::move(text.bytes);
    case StateText::Status::damaged:
      // StateFileDamaged derives from FileError, so a caller that treats the two differently must
      // catch it first.
      throw StateFileDamaged("Cannot read " + path.string() + ": " + text.reason);
    case StateText::Status::unreadable:
      break;
  }
  throw FileError("Cannot read " + path.string() + ": " + text.reason);
}

StateJson read_state_json(const fs::path& path, JsonShape shape, std::uintmax_t max_bytes) {
  StateText text = read_state(path, max_bytes);
  StateJson out{text.status, Json(), std::move(text.reason)};
  if (text.status != StateText::Status::read) return out;
  try {
    out.value = parse_json(text.bytes);
  } catch (const JsonTextError& e) {
    out.status = StateText::Status::damaged;
    out.reason = std::string("not JSON: ") + e.what();
    return out;
  }
  // On a shape mismatch the parsed value stays in the result, so callers must check status before
  // using it.
  if (shape == JsonShape::object && !out.value.is_object()) {
    out.status = StateText::Status::damaged;
    out.reason = "not a JSON object";
  } else if (shape == JsonShape::list && !out.value.is_array()) {
    out.status = StateText::Status::damaged;
    out.reason = "not a JSON list";
  }
  return out;
}

fs::path set_aside_state(const fs::path& path, std::string_view why,
                         const SetAsideOptions& options) {
  const Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  const std::string stamp = format_utc_compact(clock.now());
  const std::string mark = "." + std::string(options.mark) + "-" + stamp;
  fs::path kept = path;
  kept += mark;
  // Looked at as itself: a dangling link of that name is still taken.
  for (int n = 2; stamp_of(kept).kind != FileStamp::Kind::missing; ++n) {
    // Built from the original path each time so suffixes do not pile up: with ...Z and ...Z-2
    // taken, the next try is ...Z-3.
    kept = path;
    kept += mark + "-" + std::to_string(n);
  }
  std::error_code ec;
  // A POSIX rename replaces a file already at the target, which is why a free name is searched for
  // first.
  fs::rename(path, kept, ec);
  if (ec) throw FileError("Cannot move the damaged " + path.string() + " aside: " + ec.message());
  // Loaded once, so the pointer tested is the pointer called. The notice refers to the caller's
  // why and options, so a listener must copy what it keeps beyond the call.
  if (const StateNotice listener = notice_listener().load()) {
    listener(StateSetAside{path, kept, why, options});
  }
  return kept;
}

void set_state_notice(StateNotice listener) { notice_listener().store(listener); }

void write_state(const fs::path& path, std::string_view data) {
  write_file_atomic(path, data, OWNER_ONLY);
}

}  // namespace orvane::agent::util
