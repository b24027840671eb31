#include "agent/send_fork.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <system_error>

#include "agent/activity.hpp"
#include "agent/util/files.hpp"
#include "agent/util/text.hpp"

namespace orvane::agent {
namespace fs = std::filesystem;
namespace {

std::string normalise_choice(std::string_view choice) {
  std::string out = util::ascii_lower(util::trim_space(choice));
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

// A name no other consumer (thread or process) will pick for the same moment.
fs::path claim_path(const fs::path& path) {
  static std::atomic<unsigned long> counter{0};
  static const unsigned long salt = std::random_device{}();
  fs::path claimed = path;
  claimed += ".consuming-" + std::to_string(salt) + "-" + std::to_string(++counter);
  return claimed;
}

std::string reason_text(const util::Json& armed) {
  if (!armed.is_object()) return {};
  const auto it = armed.find("reason");
  if (it == armed.end() || it->is_null()) return {};
  return util::trim_space(it->is_string() ? it->get<std::string>() : it->dump());
}

}  // namespace

util::Json SealFailureDecision::to_json() const {
  util::Json out = util::Json::object();
  out["choice"] = choice;
  out["reason"] = reason;
  out["forward"] = forward;
  out["retry"] = retry;
  out["cancel"] = cancel;
  return out;
}

SealFailureDecision resolve_seal_failure(std::string_view choice, std::string_view reason) {
  SealFailureDecision decision;
  decision.choice = normalise_choice(choice);
  if (std::find(CHOICES.begin(), CHOICES.end(), decision.choice) == CHOICES.end()) {
    throw SealChoiceError(std::string(CHOICE_ERROR));
  }
  decision.reason = util::trim_space(reason);
  decision.forward = decision.choice == "send_unsigned";
  decision.retry = decision.choice == "retry";
  decision.cancel = decision.choice == "cancel";
  if (decision.forward && decision.reason.empty()) throw SealChoiceError(std::string(REASON_REQUIRED));
  return decision;
}

fs::path arm_unsigned_override(const fs::path& state_dir, std::string_view reason) {
  const SealFailureDecision decision = resolve_seal_failure("send_unsigned", reason);
  const fs::path path = state_dir / OVERRIDE_NAME;
  const std::string text = util::dump_line(decision.to_json()) + "\n";
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  util::write_file_atomic(path, text);
  return path;
}

std::optional<std::string> consume_unsigned_override(const fs::path& state_dir) {
  const fs::path path = state_dir / OVERRIDE_NAME;
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  // Claim the file by renaming it away before reading it. A rename of one name succeeds for
  // exactly one caller, so even a second process (the command-line agent) consuming at the
  // same moment cannot also get the reason; the lock alone covers only this process.
  const fs::path claimed = claim_path(path);
  std::error_code ec;
  fs::rename(path, claimed, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || !fs::exists(path)) return std::nullopt;
    throw util::FileError("Cannot remove " + path.string() + ": " + ec.message());
  }

  std::optional<std::string> text;
  try {
    text = util::read_file(claimed);
  } catch (const util::FileError&) {
    // Unreadable counts as not armed; the claim below is removed all the same.
  }
  // The claim is already off the armed name, so a failed removal leaves a stray file behind
  // but never a second unsigned send.
  fs::remove(claimed, ec);
  if (!text) return std::nullopt;

  util::Json armed;
  try {
    armed = util::parse_json(*text);
  } catch (const std::exception&) {
    return std::nullopt;  // damaged: removed, and never lets a message out
  }
  std::string reason = reason_text(armed);
  if (reason.empty()) return std::nullopt;
  return reason;
}

}  // namespace orvane::agent
