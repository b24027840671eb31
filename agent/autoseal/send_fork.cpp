#include "agent/autoseal/send_fork.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <system_error>

#include "agent/autoseal/activity.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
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

ORVANE_JSON_FIELDS(SealFailureDecision, choice, reason, forward, retry, cancel)

util::Json SealFailureDecision::to_json() const { return *this; }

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
  if (decision.forward && decision.reason.empty())
    throw SealChoiceError(std::string(REASON_REQUIRED));
  return decision;
}

fs::path arm_unsigned_override(const fs::path& state_dir, std::string_view reason) {
  const SealFailureDecision decision = resolve_seal_failure("send_unsigned", reason);
  const fs::path path = state_dir / OVERRIDE_NAME;
  const std::string text = util::dump_line(decision.to_json()) + "\n";
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  util::write_state(path, text);
  return path;
}

std::unique_ptr<UnsignedClaim> claim_unsigned_override(const fs::path& state_dir) {
  const fs::path path = state_dir / OVERRIDE_NAME;
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  // Claim the file by renaming it away before reading it. A rename of one name succeeds for
  // exactly one caller, so even a second process (the command-line agent) consuming at the
  // same moment cannot also get the reason; the lock alone covers only this process.
  const fs::path claimed = claim_path(path);
  std::error_code ec;
  fs::rename(path, claimed, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || !fs::exists(path)) return nullptr;
    throw util::FileError("Cannot remove " + path.string() + ": " + ec.message());
  }

  std::optional<std::string> text;
  try {
    text = util::read_state_if_exists(claimed);
  } catch (const util::FileError&) {
    // Unreadable counts as not armed.
  }
  std::string reason;
  if (text) {
    try {
      reason = reason_text(util::parse_json(*text));
    } catch (const std::exception&) {
      // damaged: removed below, and never lets a message out
    }
  }
  if (reason.empty()) {
    fs::remove(claimed, ec);
    return nullptr;
  }
  return std::make_unique<UnsignedClaim>(path, claimed, std::move(reason));
}

UnsignedClaim::~UnsignedClaim() { release(); }

void UnsignedClaim::commit() {
  if (settled_) return;
  const std::lock_guard<std::mutex> lock(send_records_mutex());
  std::error_code ec;
  fs::remove(claimed_, ec);
  settled_ = true;
  // The claim is already off the armed name, so a failed removal leaves a stray file behind
  // but never a second unsigned send.
}

void UnsignedClaim::release() noexcept {
  if (settled_) return;
  settled_ = true;
  try {
    const std::lock_guard<std::mutex> lock(send_records_mutex());
    std::error_code ec;
    if (fs::exists(armed_, ec)) {
      fs::remove(claimed_, ec);  // the user armed a new one meanwhile; that one counts
      return;
    }
    fs::rename(claimed_, armed_, ec);
  } catch (...) {
  }
}

std::optional<std::string> consume_unsigned_override(const fs::path& state_dir) {
  auto claim = claim_unsigned_override(state_dir);
  if (!claim) return std::nullopt;
  std::string reason = claim->reason();
  claim->commit();
  return reason;
}

}  // namespace orvane::agent
