// One watch pass: look once at every configured source, have each new message checked, and
// speak only on a real hit. The desktop's watch thread runs a pass every 60 seconds and its
// "Check now" button runs one on demand; the headless orvane-agent does the same.
//
// A pass keeps no message. What it learns goes out as it happens: keys and cursors to the seen
// store, the alerting sender to last_alert_sender.txt, notices to the notifier's files. A pass
// that ends on an error therefore leaves everything it did so far in place.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/hosted/client.hpp"
#include "agent/settings/config.hpp"
#include "agent/util/file_lock.hpp"
#include "agent/util/json_text.hpp"
#include "agent/watch/fetched_mail.hpp"
#include "agent/watch/seen.hpp"

namespace orvane::agent {

inline constexpr const char* LAST_ALERT_SENDER_NAME = "last_alert_sender.txt";
inline constexpr const char* SEEN_NAME = "seen.json";
inline constexpr const char* LOCAL_VERIFY_MISSING = "local verify is not wired on this computer";
inline constexpr const char* VAULT_NOTICE_TITLE = "Company records vault";
inline constexpr const char* VAULT_UNFILED_NOTICE =
    "The records vault could not keep the money and account mail of this check: the records "
    "could not be written (is the disk full?). The warnings were given all the same. Orvane "
    "files those records at a later check, once there is space again.";
inline constexpr const char* NOT_CHECKED_TITLE = "Orvane: message not checked";
inline constexpr const char* SEEN_DAMAGED_TITLE = "Orvane: watch state was damaged";
inline constexpr const char* MAILBOX_REBUILT_TITLE = "Orvane: mailbox was rebuilt";
// The lock file in the state folder that lets one pass at a time run, across processes.
inline constexpr const char* PASS_LOCK_NAME = "watch.lock";
// A message whose verify answer is not a verify result (empty, not JSON, the wrong shape) ends
// the pass like a failed check, in this many passes; then it is named as not checked.
inline constexpr int VERIFY_ANSWER_TRIES = 3;
// The seen-store mark that the lost sign-in was told (one notice until it works again).
inline constexpr const char* SIGN_IN_LOST_MARK = "sign-in-lost";

// What kind of source a watch source is; "hold-folder" mode polls only folder sources.
enum class SourceKind { imap, graph, folder, other };

// Anything the pass can poll: it returns new messages only and advances its own cursor in the
// store; the pass records each key once the message was checked.
class WatchSource {
 public:
  virtual ~WatchSource() = default;
  virtual std::vector<FetchedMail> poll(SeenStore& seen) = 0;
  // Like poll, telling `arrived` about each new message as its bytes come in. A source that
  // cannot tell polls as usual, and the pass starts the checks once the batch is in.
  virtual std::vector<FetchedMail> poll_announcing(SeenStore& seen, const MailArrival& arrived) {
    (void)arrived;
    return poll(seen);
  }
  virtual SourceKind kind() const { return SourceKind::other; }
  // Names the source in the store's marks (its cursor name); "" when it has none.
  virtual std::string name() const { return {}; }
  // New messages the last poll left for later passes (a bounded batch per pass).
  virtual std::size_t waiting() const { return 0; }
  // A notice the last poll has for the history (a mailbox rebuilt), or "".
  virtual std::string notice() const { return {}; }
};

using SourceList = std::vector<std::unique_ptr<WatchSource>>;

// Raw message bytes in, a verify result out (the seal service's answer, or a local checker's).
using VerifyFn = LocalVerifyFn;

// Records and shows one notice: title, body and the state directory. notify() by default.
using Notifier = std::function<void(const std::string& title, const std::string& body,
                                    const std::filesystem::path& state_dir)>;

struct PassSummary {
  int checked = 0;         // messages handed to the checker
  int alerts = 0;          // classified hits plus mailbox-login notices
  std::string last_alert;  // title of the last alert, or the reason of the "local" early return
  std::optional<std::string> vault_notice;
  int not_checked = 0;    // messages reported as not checked (too large, refused, not fetched)
  long long waiting = 0;  // new messages left for the following passes
  // Not empty when a mailbox could not be read because its sign-in is lost: the notice's words
  // ("Sign in to Microsoft 365 again"). That mailbox's mail was not checked in this pass.
  // Also the words for a sign-in that could not be renewed in this pass (the provider down, an
  // answer that could not be used), which is not lost and needs no new sign-in.
  std::string sign_in_needed;
  // The seen store's counts as the pass left them (also when it threw): what the totals add.
  SeenCounts counted;
  // This pass read the mailbox again after its sign-in had been lost: the "Sign in ... again"
  // that the totals keep as the last alert is over.
  bool sign_in_back = false;

  // {"checked", "alerts", "last_alert"[, "vault_notice"][, "not_checked"][, "waiting"]
  //  [, "sign_in_needed"]}
  util::Json to_json() const;
};

// The sources for the settings, in the order IMAP, Graph mailboxes, folder. Throws
// TooManyInboxes over the cap, and the settings' errors for a missing IMAP password or Graph
// token.
SourceList build_sources(const AgentConfig& config);

// One pass. `config` must have its stored secrets applied (apply_stored_secrets) already.
// Without `sources` they are built from the settings; without `seen` the store is seen.json of
// the state directory; without `notifier` notices go to notify(). A supplied `verify` replaces
// the hosted check (and is required in "local" mode). Throws what ends a pass: source building,
// an unknown privacy mode, a source error that is not a login expiry, any checker failure,
// failures writing the state files.
//
// Passes take turns: one process-wide lock (see take_pass_turn) and the state folder's
// watch.lock (take_pass_lock) are held for the whole pass.
//
// A message counts as handled only when its check, vault filing, alert and history row are
// all done; only then does the store record its key and move its source's cursor. A pass that
// stops anywhere before (a service outage, a kill) offers it again next time, and a warning
// already recorded for it is not given twice. A message that cannot be checked (too large,
// refused by the service as a message, not handed over by the server) gets a history row.
//
// `handled`, when given, is the summary as the pass goes: after a pass that threw it still holds
// what was checked and alerted before the failure, so the totals can count it.
PassSummary run_once(const AgentConfig& config, std::optional<SourceList> sources = std::nullopt,
                     const VerifyFn& verify = nullptr, SeenStore* seen = nullptr,
                     const Notifier& notifier = nullptr, PassSummary* handled = nullptr);

// Handles one already-checked message outside a pass: records its key, classifies `result`
// with the From header as the only context, notifies an alert. True when one was raised.
bool process_mail(const FetchedMail& mail, const util::Json& result,
                  const std::filesystem::path& state_dir, SeenStore& seen,
                  const Notifier& notifier = nullptr);

// The process-wide turn of a watch pass. run_once takes it itself; a caller that also updates
// the totals after the pass (the watch thread, "Check now") holds it across both, so a manual
// check never interleaves with the watch thread's pass. The lock is recursive for that reason.
std::unique_lock<std::recursive_mutex> take_pass_turn();

// For the end of a process whose passes run on threads of their own. True when no pass holds the
// turn: the calling thread then takes it for the rest of the process's life, so no pass starts
// after it. False while a pass runs (on another thread); nothing is taken then.
bool hold_passes_for_exit();

// Held by the pass that owns a state folder; released when destroyed (or its process ends).
using PassLock = util::FileLock;

// Waits until no other process runs a pass on this state folder, then holds watch.lock there.
// One process-wide turn (take_pass_turn) keeps threads of one process apart.
std::unique_ptr<PassLock> take_pass_lock(const std::filesystem::path& state_dir);

// Whether a verify refusal is about the message itself (it would be refused again), as opposed
// to the service, the token or the connection, which a later pass tries again.
bool refusal_is_about_message(long status);

// The mailbox the heartbeat names: the IMAP user when set, else the first non-blank Graph
// mailbox (trimmed), else "".
std::string heartbeat_mailbox(const AgentConfig& config);

// The default notifier: notify() with the settings' popup choice.
void default_notifier(const std::string& title, const std::string& body,
                      const std::filesystem::path& state_dir);

}  // namespace orvane::agent
