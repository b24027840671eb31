// The check of what really left: the watch also reads the newest messages of the mailbox's Sent
// folder (IMAP special-use \Sent, Microsoft Graph "sentitems"), read-only and with its own
// cursor, and holds each against the auto-seal helper's send records (activity.jsonl, by
// Message-ID) and the seal service:
//   - a seal that verifies: nothing to say;
//   - a seal that no longer verifies (the mail program changed the message after sealing, so
//     it fails at every recipient): one notice per cause (the parts that changed), not one per
//     message;
//   - no seal and no send record (sent from a phone, webmail or another computer): a history
//     row, and a notice "This message left without a seal" when it holds payment or
//     account-change language;
//   - no seal but a send record: the mail program kept its own copy from before sealing; what
//     left was sealed, so only the event log hears of it.
// A Sent folder that cannot be read is said once per cause and never stops the inbox's check.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/util/json_text.hpp"
#include "agent/watch/fetched_mail.hpp"
#include "agent/watch/loop.hpp"
#include "agent/watch/notify.hpp"
#include "agent/watch/seen.hpp"

namespace orvane::agent {

inline constexpr const char* UNSEALED_SENT_TITLE = "This message left without a seal";
inline constexpr const char* SENT_WITHOUT_SEAL_TITLE = "Orvane: sent without a seal";
inline constexpr const char* SENT_SEAL_BROKEN_TITLE = "Orvane: your sent mail's seal is broken";
inline constexpr const char* SENT_NOT_CHECKED_TITLE = "Orvane: sent message not checked";
inline constexpr const char* SENT_UNREAD_TITLE = "Orvane: Sent folder not checked";
inline constexpr const char* SEND_RECORDS_DAMAGED_TITLE = "Orvane: send records were damaged";
// The rules of the rows above (payment language keeps its own rule name, so it cannot be
// confused with received mail a false alarm may quiet).
inline constexpr std::string_view RULE_SENT_BROKEN_SEAL = "sent_broken_seal";
inline constexpr std::string_view RULE_SENT_UNSEALED = "sent_unsealed";
inline constexpr std::string_view RULE_SENT_UNSEALED_PAYMENT = "sent_unsealed_payment";
// The IMAP special-use attribute of the Sent folder (RFC 6154) and the Graph folder name.
inline constexpr const char* SENT_SPECIAL_USE = "\\Sent";
inline constexpr const char* GRAPH_SENT_FOLDER = "sentitems";

// One Sent folder, polled like a watch source: its cursor name (never an inbox's) and its poll.
struct SentFolder {
  std::string name;
  std::function<std::vector<FetchedMail>(SeenStore&)> poll;
};

// The Sent folders of the configured mailboxes: IMAP's \Sent mailbox and each Graph mailbox's
// sentitems. A folder of .eml copies has none. Throws what build_sources throws for missing
// secrets.
std::vector<SentFolder> sent_folders(const AgentConfig& config);

// What the watch pass lends the check: its state folder and seen store, its verify call, and
// its two ways of speaking (a notice, and a warning about one message kept with its key).
struct SentPass {
  std::filesystem::path state_dir;
  SeenStore& seen;
  std::function<util::Json(std::string_view raw)> verify;
  std::function<void(const std::string& title, const std::string& body)> tell;
  std::function<bool(const std::string& key, const std::string& title, const std::string& body,
                     WarningRow row)>
      tell_about;
};

// Checks the new messages of every folder, counting them into `summary` (checked, alerts,
// not_checked). Never throws for a folder that cannot be read or checked: it is said
// once per cause and its messages wait for a later pass. Throws only what writing the state
// files throws.
void check_sent_folders(const std::vector<SentFolder>& folders, const SentPass& pass,
                        PassSummary& summary);

// The Message-IDs (angle brackets and white space trimmed) of the messages the helper sealed,
// from the send records of `state_dir`.
std::vector<std::string> sealed_message_ids(const std::filesystem::path& state_dir);

}  // namespace orvane::agent
