// The fork a message takes when it cannot be sealed: retry, send unsigned, or cancel. The user
// may arm exactly one unsigned send (with a reason) in unsigned-once.json; the local submit
// helper consumes it on the next message that cannot be sealed.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent/autoseal/error.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

inline constexpr std::string_view OVERRIDE_NAME = "unsigned-once.json";
inline constexpr std::array<std::string_view, 3> CHOICES = {"retry", "send_unsigned", "cancel"};

inline constexpr std::string_view CHOICE_ERROR = "Choose Retry seal, Send unsigned, or Cancel";
inline constexpr std::string_view REASON_REQUIRED = "Sending unsigned must record why";

// A choice outside CHOICES, or an unsigned send without a reason.
struct SealChoiceError : AutosealError {
  using AutosealError::AutosealError;
};

// The seal-failure decision.
struct SealFailureDecision {
  std::string choice;  // normalised: trimmed, lower case, spaces as underscores
  std::string reason;  // trimmed
  bool forward = false;
  bool retry = false;
  bool cancel = false;

  // {"choice", "reason", "forward", "retry", "cancel"} in that order.
  util::Json to_json() const;
};

// Throws SealChoiceError with CHOICE_ERROR or REASON_REQUIRED.
SealFailureDecision resolve_seal_failure(std::string_view choice, std::string_view reason = {});

// Writes unsigned-once.json for one unsigned send, replacing an armed one. Throws
// SealChoiceError (REASON_REQUIRED) before writing anything when the reason is blank, and
// util::FileError when the file cannot be written. Returns the file's path.
std::filesystem::path arm_unsigned_override(const std::filesystem::path& state_dir,
                                            std::string_view reason);

// The armed reason, disarming it; nothing when nothing usable is armed. A damaged or reasonless
// file is removed and lets nothing out. Indivisible: of several callers at the same moment, at
// most one receives the reason. Throws util::FileError when an armed file cannot be claimed or
// removed (so a file we cannot delete never lets more than one message out).
std::optional<std::string> consume_unsigned_override(const std::filesystem::path& state_dir);

// An armed unsigned send set aside for one message: no other message can use it, and it is used
// up only when that message is accepted (commit); otherwise it is armed again (release).
class UnsignedClaim {
 public:
  UnsignedClaim(std::filesystem::path armed, std::filesystem::path claimed, std::string reason)
      : armed_(std::move(armed)), claimed_(std::move(claimed)), reason_(std::move(reason)) {}
  ~UnsignedClaim();  // an unsettled claim is released
  UnsignedClaim(const UnsignedClaim&) = delete;
  UnsignedClaim& operator=(const UnsignedClaim&) = delete;

  const std::string& reason() const { return reason_; }
  // The message was accepted: the armed send is used up. Idempotent.
  void commit();
  // The message did not leave: the send is armed again, unless the user armed a new one
  // meanwhile (that one stays). Idempotent; never throws.
  void release() noexcept;

 private:
  std::filesystem::path armed_, claimed_;
  std::string reason_;
  bool settled_ = false;
};

// Sets the armed unsigned send aside for one message; nothing when nothing usable is armed (a
// damaged or reasonless file is removed). Of several callers at once at most one gets it.
// Throws util::FileError when an armed file cannot be claimed.
std::unique_ptr<UnsignedClaim> claim_unsigned_override(const std::filesystem::path& state_dir);

}  // namespace orvane::agent
