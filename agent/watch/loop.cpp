#include "agent/watch/loop.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/hosted/heartbeat.hpp"
#include "agent/hosted/updater.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/rules/alerts.hpp"
#include "agent/rules/false_alarm.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/expected.hpp"
#include "agent/settings/privacy_mode.hpp"
#include "agent/util/files.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"
#include "agent/vault/records_vault.hpp"
#include "agent/vault/vault_policy.hpp"
#include "agent/watch/batch_check.hpp"
#include "agent/watch/false_alarms.hpp"
#include "agent/watch/folder_source.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/health.hpp"
#include "agent/watch/imap_source.hpp"
#include "agent/watch/notify.hpp"
#include "agent/watch/sent_check.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// A real source (IMAP, Graph, folder) behind the one interface the pass polls; `name` is its
// name in the store's marks. A source without a backlog or notices of its own reports none.
template <typename Source>
class SourceWatch final : public WatchSource {
 public:
  SourceWatch(Source source, SourceKind kind, std::string name)
      : source_(std::move(source)), kind_(kind), name_(std::move(name)) {}
  std::vector<FetchedMail> poll(SeenStore& seen) override { return source_.poll(seen); }
  std::vector<FetchedMail> poll_announcing(SeenStore& seen, const MailArrival& arrived) override {
    if constexpr (requires(Source & s) { s.poll(seen, arrived); })
      return source_.poll(seen, arrived);
    return source_.poll(seen);
  }
  SourceKind kind() const override { return kind_; }
  std::string name() const override { return name_; }
  std::size_t waiting() const override {
    if constexpr (requires(const Source& s) { s.waiting(); }) return source_.waiting();
    return 0;
  }
  std::string notice() const override {
    if constexpr (requires(const Source& s) { s.notice(); }) return source_.notice();
    return {};
  }

 private:
  Source source_;
  SourceKind kind_;
  std::string name_;
};

template <typename Source>
std::unique_ptr<WatchSource> watch_of(Source source, SourceKind kind) {
  std::string name;
  if constexpr (requires(const Source& s) { s.cursor_name(); }) {
    name = source.cursor_name();
  } else {
    name = "folder:" + source.inbox.string();
  }
  return std::make_unique<SourceWatch<Source>>(std::move(source), kind, std::move(name));
}

// What filing a batch into the records vault came to: the notice the pass carries on with, and
// whether the messages the vault should keep could not be written (a full disk, a write
// error). Those are then not marked handled, so a later pass files them when it can.
struct VaultFiling {
  std::optional<std::string> notice;
  std::optional<std::size_t> first_unfiled;  // in the batch's order, of the messages given
};

// Files a batch's messages into the records vault, when the user enabled one, with one round of
// disk writes for all of them. Nothing here stops a warning: a full or locked vault (VaultError)
// becomes the pass's vault notice; a filing that could not be written (then none of the batch
// was filed) is logged and told, and left for a later pass.
VaultFiling file_into_vault(const fs::path& state_dir,
                            const std::vector<std::pair<std::string_view, const Json*>>& mail,
                            std::optional<std::string> notice,
                            const std::function<void(const std::string&)>& tell_repair) {
  if (mail.empty()) return {std::move(notice), std::nullopt};
  RecordsVault vault(state_dir);
  const bool enabled = vault.is_enabled();  // a damaged settings file is set aside here
  if (auto repair = vault.take_repair_notice()) tell_repair(*repair);
  if (!enabled) return {std::move(notice), std::nullopt};
  std::vector<RecordsVault::Filing> filings;
  filings.reserve(mail.size());
  std::size_t to_keep = 0;
  std::optional<std::size_t> first_to_keep;
  for (const auto& [raw, completed] : mail) {
    filings.push_back({raw, should_file(raw, *completed)});
    if (!filings.back().decision.file) continue;
    if (!first_to_keep) first_to_keep = filings.size() - 1;
    ++to_keep;
  }
  try {
    vault.ingest_batch(filings);
  } catch (const VaultError& error) {
    if (auto repair = vault.take_repair_notice()) tell_repair(*repair);
    return {storage_notice(vault.storage_status()).value_or(error.what()), std::nullopt};
  } catch (const std::exception& error) {
    if (auto repair = vault.take_repair_notice()) tell_repair(*repair);
    log_event("vault-filing-failed",
              {{"error", error.what()}, {"records", std::to_string(to_keep)}},
              {.state_dir = state_dir});
    return {std::string(VAULT_UNFILED_NOTICE), first_to_keep};
  }
  if (auto repair = vault.take_repair_notice()) tell_repair(*repair);
  if (auto current = storage_notice(vault.filing_status()))
    return {std::move(current), std::nullopt};
  return {std::move(notice), std::nullopt};
}

// The history row for a message the watch could not check: what, from whom, and why.
std::string not_checked_body(const std::string& reason, const std::string& sender,
                             const std::string& subject) {
  std::string body = "This message was not checked: " + reason + ".";
  body += " From: " + (sender.empty() ? std::string("(no sender)") : sender) + ".";
  body += " Subject: " + (subject.empty() ? std::string("(no subject)") : subject) + ".";
  body +=
      " Do not act on payment or account changes in it without calling a number you already have.";
  return body;
}

std::string sign_in_lost_body(const std::string& notice) {
  return notice +
         ": the sign-in of this mailbox was revoked or has expired, so Orvane cannot read new "
         "mail and is not checking it. Open Orvane and sign in again (or run orvane-agent "
         "--sign-in). Until then, do not act on payment or account changes without calling a "
         "number you already have.";
}

// The pass line's words for a sign-in that could not be renewed in this pass.
std::string sign_in_trouble_text(const AgentConfig& config, const oauth::OAuthError& trouble) {
  std::string name = "the sign-in service";
  if (config.sign_in) {
    try {
      name = oauth::provider_for(*config.sign_in).display_name;
    } catch (const std::exception&) {
      // Settings that name no provider reached no renewal either; the generic name stays.
    }
  }
  std::string text = oauth::user_message(trouble, name);
  while (!text.empty() && text.back() == '.') text.pop_back();  // the pass line adds its own
  return text;
}

std::string login_mark(const WatchSource& source) { return "login-expired:" + source.name(); }

// Tells the account service which mailbox this computer watches and whether the pass raised
// an alert. Every failure is ignored: the heartbeat must never end a pass.
void post_pass_heartbeat(const AgentConfig& config, const PassSummary& summary) noexcept {
  try {
    const std::string mailbox = heartbeat_mailbox(config);
    if (config.token.empty() || mailbox.empty()) return;
    post_heartbeat(config.token, mailbox, summary.alerts > 0 ? "alert" : "ok", packaged_version());
  } catch (...) {
  }
}

void write_last_alert_sender(const fs::path& state_dir, const std::string& sender) {
  util::write_state(state_dir / LAST_ALERT_SENDER_NAME, sender + "\n");
}

// Never destroyed: a pass may still hold it on its own thread while the process ends (see
// hold_passes_for_exit).
std::recursive_mutex& pass_mutex() {
  static auto* const mutex = new std::recursive_mutex;
  return *mutex;
}

}  // namespace

Json PassSummary::to_json() const {
  Json out{{"checked", checked}, {"alerts", alerts}, {"last_alert", last_alert}};
  if (vault_notice) out["vault_notice"] = *vault_notice;
  if (not_checked > 0) out["not_checked"] = not_checked;
  if (waiting > 0) out["waiting"] = waiting;
  if (!sign_in_needed.empty()) out["sign_in_needed"] = sign_in_needed;
  return out;
}

std::unique_lock<std::recursive_mutex> take_pass_turn() { return std::unique_lock(pass_mutex()); }

bool hold_passes_for_exit() {
  // Once taken, never released: a pass that asks for its turn afterwards waits for good.
  return pass_mutex().try_lock();
}

bool refusal_is_about_message(long status) {
  // 401/403: the token; 407: a proxy; 408 and 429: the service is busy. Those are tried again.
  return status >= 400 && status < 500 && status != 401 && status != 403 && status != 407 &&
         status != 408 && status != 429;
}

std::string heartbeat_mailbox(const AgentConfig& config) {
  if (config.imap && !config.imap->user.empty()) return config.imap->user;
  if (config.graph) {
    for (const std::string& mailbox : config.graph->mailboxes) {
      if (std::string trimmed = util::trim_ascii(mailbox); !trimmed.empty()) return trimmed;
    }
  }
  return {};
}

void default_notifier(const std::string& title, const std::string& body,
                      const fs::path& state_dir) {
  notify(title, body, state_dir);
}

SourceList build_sources(const AgentConfig& config) {
  assert_inbox_cap(config);
  SourceList sources;
  // A signed-in mailbox takes its tokens from the process's one token source (shared with
  // auto-seal); the others use their password or pasted token.
  const std::shared_ptr<oauth::TokenSource> tokens = oauth::shared_token_source(config);
  const bool imap_signs_in = tokens && config.sign_in->use == "mail";
  const bool graph_signs_in = tokens && config.sign_in->use == "graph";
  if (const auto& imap = config.imap) {
    ImapSource source(imap->host, imap->user, imap_signs_in ? std::string() : imap->password(),
                      imap->port, imap->mailbox, imap->ssl);
    if (imap_signs_in) source.use_token_source(tokens);
    source.keep_connection();
    sources.push_back(watch_of(std::move(source), SourceKind::imap));
  }
  if (const auto& graph = config.graph) {
    const std::string token = graph_signs_in ? std::string() : graph->token(config.state_dir);
    const auto add = [&](std::string user) {
      GraphSource source(token, graph->folder, std::move(user));
      if (graph_signs_in) source.use_token_source(tokens);
      sources.push_back(watch_of(std::move(source), SourceKind::graph));
    };
    bool any = false;
    for (const std::string& mailbox : graph->mailboxes) {
      std::string user = util::trim_ascii(mailbox);
      if (user.empty()) continue;
      any = true;
      add(std::move(user));
    }
    if (!any) add("me");
  }
  if (const auto& folder = config.folder) {
    sources.push_back(watch_of(FolderSource(folder->inbox), SourceKind::folder));
  }
  return sources;
}

PassSummary run_once(const AgentConfig& config, std::optional<SourceList> sources,
                     const VerifyFn& verify, SeenStore* seen, const Notifier& notifier,
                     PassSummary* handled) {
  const auto turn = take_pass_turn();
  ImapSource::begin_pass();
  // A pass with many warnings pops up a few, then one summary for the rest.
  PopupBatch popups;
  const fs::path& state_dir = config.state_dir;
  fs::create_directories(state_dir);
  const std::unique_ptr<PassLock> lock = take_pass_lock(state_dir);
  // Staging files of writers that were killed before their rename; a live writer's are kept.
  util::remove_stale_staging(state_dir);
  util::remove_stale_staging(state_dir / "records-vault");

  const auto tell = [&](const std::string& title, const std::string& body) {
    if (notifier) {
      notifier(title, body, state_dir);
    } else {
      notify(title, body, state_dir, config.desktop_notifications);
    }
  };
  // A warning about one message: given once, even when a pass cut short handles it again. `row`
  // carries the evidence kept with the history row; a quiet row is recorded, never shown.
  const auto tell_about = [&](const std::string& key, const std::string& title,
                              const std::string& body, WarningRow row = {}) {
    if (notifier && !row.quiet) {
      notifier(title, body, state_dir);
      return true;
    }
    return notify_message(key, title, body, std::move(row), state_dir, config.desktop_notifications)
        .has_value();
  };
  // The senders whose payment language the user judged "not fraud".
  std::vector<std::string> quiet = quiet_senders(state_dir, tell);

  bool fresh_store = true;
  if (seen == nullptr) {
    // The store of this state folder's last pass in this process, while its files are as it left
    // them: a large store is then not read again on every pass. Never destroyed, like the turn
    // that guards it.
    static auto& kept_stores = *new std::map<fs::path, std::unique_ptr<SeenStore>>;
    std::unique_ptr<SeenStore>& kept = kept_stores[state_dir / SEEN_NAME];
    fresh_store = !kept || !kept->as_on_disk();
    if (fresh_store) kept = std::make_unique<SeenStore>(state_dir / SEEN_NAME);
    seen = kept.get();
  }
  seen->keep_while(FolderSource::still_there);
  if (fresh_store && !seen->damaged_copy().empty()) {
    const std::string kept =
        "The watch's record of checked mail could not be read. It was kept "
        "as " +
        seen->damaged_copy().filename().string() + ". ";
    tell(SEEN_DAMAGED_TITLE,
         kept + (seen->recovered_from().empty()
                     ? "Nothing else shows which mail had been checked. The watch checks the mail "
                       "that arrived after it last recorded a check; what it cannot check is "
                       "named in the notices that follow."
                     : "The watch goes on from " + seen->recovered_from() +
                           ": mail it cannot prove was checked is checked (again), so a warning "
                           "may come twice."));
  }

  if (fresh_store && !seen->journal_damaged_copy().empty()) {
    tell(SEEN_DAMAGED_TITLE,
         "The watch's journal of checked mail (seen.json.journal) was damaged. It was kept as " +
             seen->journal_damaged_copy().filename().string() +
             ". What it recorded before the damage is kept; mail it recorded after is checked "
             "again, so a warning may come twice.");
  }

  SourceList polled = sources ? std::move(*sources) : build_sources(config);

  const std::string mode = privacy_mode::normalize_mode(config.privacy_mode);
  const bool hold_folder = mode == privacy_mode::HOLD_FOLDER;
  if (hold_folder) {
    // The other sources were built (their secrets are still required) but are not polled.
    std::erase_if(polled, [](const auto& source) { return source->kind() != SourceKind::folder; });
  }

  PassSummary own_summary;
  PassSummary& summary = handled ? *handled : own_summary;
  summary = {};
  // However the pass ends, its summary carries the store's counts as they are on disk by then:
  // a pass that throws leaves them in `handled` (the group below writes what is pending as it
  // ends, before this runs); a pass that returns sets them in what it returns.
  struct TakeCounts {
    PassSummary& summary;
    const SeenStore& seen;
    ~TakeCounts() { summary.counted = seen.counts(); }
  } take_counts{summary, *seen};
  if (mode == privacy_mode::LOCAL && !verify) {
    summary.last_alert = LOCAL_VERIFY_MISSING;
    summary.counted = seen->counts();
    return summary;
  }

  const bool hosted_check = !verify;
  if (hosted_check && !should_send_raw_to_host(mode, hold_folder)) {
    // Only "local" keeps the bytes at home, and it never reaches here without a verify function.
    throw std::logic_error("watch mode " + mode + " may not send mail to the seal service");
  }
  const auto check = [&](std::string_view raw) -> Json {
    if (!hosted_check) return verify(raw);
    return verify_message(config.base_url, raw, config.token, config.ack);
  };
  // One lookup per sender and key in a pass: fifty messages from one supplier ask once.
  ListingCache listings([&](const std::string& sender, const std::string& key) {
    return lookup_listing(config.base_url, sender, key);
  });
  const auto tell_vault_repair = [&](const std::string& notice) {
    tell(VAULT_NOTICE_TITLE, notice);
  };

  // One rewrite of seen.json per source's batch (and one a second on a long one) instead of
  // one per message; what was not yet written is checked again after a crash.
  const SeenStore::Group seen_group(*seen);
  // What really left, from the Sent folders of the configured mailboxes (not of sources handed
  // in): before the inbox, and never ending the pass, so neither keeps the other unchecked.
  if (!sources && !hold_folder)
    check_sent_folders(sent_folders(config), {state_dir, *seen, check, tell, tell_about}, summary);
  bool mailbox_read = false;  // an IMAP or Graph mailbox answered this pass
  bool every_source_read = true;
  for (const auto& source : polled) {
    std::vector<FetchedMail> batch;
    // Declared after the batch, so it ends (waiting for the checks still out) before the bytes
    // they read go.
    BatchCheck checks(check, hosted_check, &listings);
    try {
      // The checks start as the messages arrive, while the source still reads the rest.
      batch = source->poll_announcing(*seen, [&](const std::string& key, std::string_view raw) {
        checks.start_copy(key, raw);
      });
    } catch (const oauth::SignInNeeded& lost) {
      // Nothing of this mailbox was read. The pass says so every time; the notice, its history
      // row and the event are given once per lost sign-in (the mark outlives restarts), however
      // many mailboxes share the sign-in and however many passes it stays lost.
      every_source_read = false;
      summary.last_alert = summary.sign_in_needed = lost.notice();
      if (seen->cursor(SIGN_IN_LOST_MARK).empty()) {
        ++summary.alerts;  // one alert per lost sign-in, however many passes it stays lost
        seen->count({.alerts = 1});
        tell(lost.notice(), sign_in_lost_body(lost.notice()));
        log_event("sign-in-needed", {{"source", source->name()}, {"error", lost.what()}},
                  {.state_dir = state_dir});
        seen->set_cursor(SIGN_IN_LOST_MARK, "1");
      }
      continue;
    } catch (const oauth::OAuthError& trouble) {
      // The sign-in is not lost but could not be renewed now (the provider is down, refuses the
      // app's registration, sent an answer that cannot be used): this mailbox was not read, and
      // the pass says so in the user's words every time until it can be.
      every_source_read = false;
      summary.sign_in_needed = sign_in_trouble_text(config, trouble);
      log_event("sign-in-failed",
                {{"source", source->name()}, {"code", trouble.code()}, {"error", trouble.what()}},
                {.state_dir = state_dir});
      continue;
    } catch (const std::exception& error) {
      const auto login = classify_source_error(error);
      if (!login) throw;
      every_source_read = false;
      ++summary.alerts;
      seen->count({.alerts = 1});
      summary.last_alert = login->title;
      // Once per expiry: the status keeps saying it every pass, the popup does not.
      if (seen->cursor(login_mark(*source)).empty()) {
        tell(login->title, login->body);
        seen->set_cursor(login_mark(*source), "1");
      }
      continue;
    }
    if (!seen->cursor(login_mark(*source)).empty()) seen->set_cursor(login_mark(*source), "");
    if (source->kind() != SourceKind::folder) mailbox_read = true;
    if (const std::string notice = source->notice(); !notice.empty())
      tell(source->kind() == SourceKind::folder || !seen->cursor(FRESH_START_CURSOR).empty()
               ? SEEN_DAMAGED_TITLE
               : MAILBOX_REBUILT_TITLE,
           notice);

    // First every message is checked; then the checked ones are filed into the vault together;
    // then, in the batch's order, each gets its alert and history row and only then is marked
    // handled. The marks stop at the first message a failure (the service, the vault, the disk)
    // left unhandled, so a source's cursor never moves past a message that is not.
    struct Checked {
      Json completed;
      MailText text;
    };
    std::vector<std::optional<Checked>> checked;  // one per message handed over, in order
    checked.reserve(batch.size());
    // Messages reported as not checked, by position: their rows go in with the others, in order.
    struct NotChecked {
      std::string reason;
      std::string sender;
      std::string subject;
    };
    std::map<std::size_t, NotChecked> not_checked;
    std::exception_ptr check_failure;
    // Every message to check is started ahead (a few at a time), in the batch's order; the
    // answers are taken below in that same order.
    for (const FetchedMail& mail : batch) {
      if (!mail.already_handled && mail.not_checked.empty()) checks.start(mail.key, mail.raw);
    }
    for (const FetchedMail& mail : batch) {
      if (mail.already_handled) {
        checked.emplace_back();
        continue;
      }
      const auto report_not_checked = [&](const std::string& reason, const std::string& sender,
                                          const std::string& subject) {
        ++summary.not_checked;
        not_checked.emplace(checked.size(), NotChecked{reason, sender, subject});
        checked.emplace_back();
      };
      if (!mail.not_checked.empty()) {
        report_not_checked(mail.not_checked, mail.sender, mail.subject);
        continue;
      }

      ++summary.checked;
      const std::string answer_tries = "verify-answer:" + mail.key;
      CheckOutcome outcome;
      try {
        outcome = checks.take(mail.key, mail.raw);
      } catch (const VerifyAnswerError& error) {
        // An answer that is not a verify result checked nothing. Like a failed call it ends the
        // pass (the user is told) and the message is offered again; one that keeps getting
        // such answers is named instead of holding every later message back for ever.
        if (seen->note_attempt(answer_tries) < VERIFY_ANSWER_TRIES) {
          --summary.checked;  // this one is offered again
          check_failure = std::current_exception();
          checks.stop();
          break;
        }
        seen->clear_attempts(answer_tries);
        --summary.checked;
        log_event("verify-answer-unreadable", {{"error", error.what()}}, {.state_dir = state_dir});
        const MailText text = read_mail_text(mail.raw);
        report_not_checked("the seal service's answers about it were not check results in " +
                               std::to_string(VERIFY_ANSWER_TRIES) + " tries (" + error.what() +
                               ")",
                           text.sender, text.subject.empty() ? mail.subject : text.subject);
        continue;
      } catch (const OrvaneClientError& error) {
        // The service itself failing ends the pass once the messages before this one are
        // handled; this message and the rest of the batch are offered again by the next one.
        if (!refusal_is_about_message(error.status)) {
          --summary.checked;  // this one and the rest are offered again
          check_failure = std::current_exception();
          checks.stop();  // answers for the messages after this one are let go
          break;
        }
        --summary.checked;
        const auto [subject, preview] = subject_and_body_preview(mail.raw);
        report_not_checked("the seal service refused it (" + std::string(error.what()) + ")",
                           sender_from_raw(mail.raw), subject.empty() ? mail.subject : subject);
        continue;
      } catch (...) {
        --summary.checked;
        check_failure = std::current_exception();
        checks.stop();
        break;
      }
      if (seen->attempts(answer_tries) > 0) seen->clear_attempts(answer_tries);
      Checked item;
      item.completed = std::move(outcome.completed);
      item.text = std::move(outcome.text);
      checked.push_back(std::move(item));
    }

    std::vector<std::pair<std::string_view, const Json*>> to_file;
    std::vector<std::size_t> filed_from;  // the batch position of each message given to file
    for (std::size_t i = 0; i < checked.size(); ++i) {
      if (!checked[i]) continue;
      to_file.emplace_back(batch[i].raw, &checked[i]->completed);
      filed_from.push_back(i);
    }
    VaultFiling filing =
        file_into_vault(state_dir, to_file, std::move(summary.vault_notice), tell_vault_repair);
    summary.vault_notice = std::move(filing.notice);
    // The warnings go out whatever became of the filing. When it could not be written, no
    // message of the batch is marked handled from the first one the vault should keep on: the
    // next pass offers them again and files them then (their warnings are not given twice).
    const std::size_t marks =
        filing.first_unfiled ? filed_from[*filing.first_unfiled] : checked.size();

    for (std::size_t i = 0; i < checked.size(); ++i) {
      const FetchedMail& mail = batch[i];
      if (const auto it = not_checked.find(i); it != not_checked.end()) {
        const auto& [reason, sender, subject] = it->second;
        WarningRow row;
        row.subject = subject;
        if (const std::string from = normalize_address(sender); from.find('@') != std::string::npos)
          row.sender = from;
        tell_about(mail.key, NOT_CHECKED_TITLE, not_checked_body(reason, sender, subject),
                   std::move(row));
      }
      Tally counted;
      if (checked[i]) {
        counted.checked = 1;
        const auto& [completed, text] = *checked[i];
        const std::string& sender = text.sender;
        const std::string address = normalize_address(sender);
        if (std::find(quiet.begin(), quiet.end(), address) != quiet.end() &&
            ends_false_alarm(completed)) {
          // A sender judged "not fraud" now seals or is listed: an unsealed message in their
          // name is again worth a warning.
          forget_quiet_sender(state_dir, address);
          std::erase(quiet, address);
          log_event("false-alarm-ended", {{"sender_domain", address_domain(address)}},
                    {.state_dir = state_dir});
        }
        const auto explained = explain_alert(completed, text, config.expected_senders, {},
                                             reply_paths_elsewhere(mail.raw));
        if (explained) {
          WarningRow row;
          row.subject = text.subject;
          row.rule = explained->rule;
          row.reasons = explained->reasons;
          // The address a "not fraud" judgement of this row would quiet: the message's one
          // sender when its header names one without doubt.
          if (const auto sole = sole_sender(mail.raw)) {
            row.sender = *sole;
          } else if (address.find('@') != std::string::npos) {
            row.sender = address;
          }
          row.quiet = quieted_by_false_alarm(*explained, completed, mail.raw, quiet);
          if (row.quiet) {
            row.reasons.push_back("Recorded quietly: you marked a payment-language warning from " +
                                  row.sender + " as not fraud.");
          } else {
            ++summary.alerts;
            counted.alerts = 1;
            summary.last_alert = explained->alert.title;
            if (!sender.empty()) write_last_alert_sender(state_dir, sender);
          }
          tell_about(mail.key, explained->alert.title, explained->alert.body, std::move(row));
        } else if (text.seen.cut) {
          // Nothing warned in what was read, but not all of it was read: silence would say
          // "checked".
          ++summary.not_checked;
          WarningRow row;
          row.subject = text.subject;
          if (address.find('@') != std::string::npos) row.sender = address;
          tell_about(mail.key, NOT_CHECKED_TITLE,
                     not_checked_body(std::string(NOT_READ_WHOLE_REASON), sender, text.subject),
                     std::move(row));
        }
      }
      // Only now is the message wholly handled.
      if (i < marks) seen->mark_done(mail.key, mail.cursor_name, mail.cursor_value, counted);
    }
    if (check_failure) std::rethrow_exception(check_failure);
    summary.waiting += static_cast<long long>(source->waiting());
    seen->flush();
  }
  // Mailboxes read and none refused for a lost sign-in: the sign-in works again (a mailbox with
  // a password may be read while the signed-in one is not, so one source alone does not say so).
  if (mailbox_read && summary.sign_in_needed.empty() && !seen->cursor(SIGN_IN_LOST_MARK).empty()) {
    seen->set_cursor(SIGN_IN_LOST_MARK, "");
    summary.sign_in_back = true;
  }
  // After a damaged store, every source has now taken its bearings from what was recovered.
  if (every_source_read && !seen->cursor(FRESH_START_CURSOR).empty()) {
    seen->set_cursor(FRESH_START_CURSOR, "");
    seen->set_cursor(RECOVERED_CURSOR, "");
  }
  seen->flush();  // a source that failed to log in may have left its mark pending

  if (summary.vault_notice) tell(VAULT_NOTICE_TITLE, *summary.vault_notice);
  post_pass_heartbeat(config, summary);
  summary.counted = seen->counts();
  return summary;
}

bool process_mail(const FetchedMail& mail, const Json& result, const fs::path& state_dir,
                  SeenStore& seen, const Notifier& notifier) {
  seen.add(mail.key);
  const auto alert = classify_alert(result, sender_from_raw(mail.raw));
  if (!alert) return false;
  if (notifier) {
    notifier(alert->title, alert->body, state_dir);
  } else {
    default_notifier(alert->title, alert->body, state_dir);
  }
  return true;
}

std::unique_ptr<PassLock> take_pass_lock(const std::filesystem::path& state_dir) {
  return util::lock_file(state_dir / PASS_LOCK_NAME, {.wait = true});
}

}  // namespace orvane::agent
