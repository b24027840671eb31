#include "agent/watch/sent_check.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "agent/hosted/client.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/rules/alerts.hpp"
#include "agent/settings/activity_records.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/expected.hpp"
#include "agent/util/mime.hpp"
#include "agent/util/state_file.hpp"
#include "agent/util/text.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/health.hpp"
#include "agent/watch/imap_source.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;

// The seen-store marks of what was said already: the causes of broken seals (one per line),
// and per folder the cause it could not be read or checked for.
constexpr const char* BROKEN_CAUSES_MARK = "sent-seal-broken";
// The mark is stored among the seen store's cursors, and folder.name is itself the source's cursor
// name: without the prefix the mark would overwrite the source's position. An empty value means
// nothing is currently told for the folder.
std::string unread_mark(const SentFolder& folder) { return "sent-unread:" + folder.name; }

// Recorded ids and Message-ID headers both pass through here, so they compare equal with or
// without brackets: " <a@b> " gives "a@b", "<>" gives "". A lone bracket stays. The size test also
// keeps front() and back() off an empty string.
std::string bare_message_id(std::string_view id) {
  std::string text = util::trim_ascii(id);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
    text = util::trim_ascii(std::string_view(text).substr(1, text.size() - 2));
  return text;
}

// The source lives behind a shared_ptr, so copies of the returned folder poll the same source, and
// what it holds between polls, such as a kept connection, lasts as long as one copy does.
template <typename Source>
SentFolder folder_of(Source source) {
  auto shared = std::make_shared<Source>(std::move(source));
  return {shared->cursor_name(), [shared](SeenStore& seen) { return shared->poll(seen); }};
}

// Empty lines are dropped and the last line needs no newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further newline, find() returns npos and min() turns it into the text's size;
    // start then lands past the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What a broken seal is told once for: the parts that changed, or the signature when the
// service named none.
std::string broken_cause(const Json& result) {
  std::vector<std::string> parts;
  if (const auto it = result.find("changed_parts"); it != result.end() && it->is_array()) {
    for (const Json& part : *it)
      if (part.is_string()) parts.push_back(util::lower_text(part.get<std::string>()));
  }
  // The cause is compared as text, so order and repeats must not matter: "subject", "body",
  // "subject" becomes "body,subject". unique() only drops neighbours, hence the sort before it.
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
  // Reached when the list is missing, is not an array or holds no strings, so the cause is never
  // empty.
  if (parts.empty()) return "signature";
  std::string cause;
  for (const std::string& part : parts) cause += (cause.empty() ? "" : ",") + part;
  return cause;
}

// `reason` lands in mid-sentence, so it should come without a closing full stop.
std::string not_checked_body(const std::string& reason, const FetchedMail& mail) {
  return "A message in your Sent folder was not checked: " + reason +
         ". Subject: " + (mail.subject.empty() ? std::string("(no subject)") : mail.subject) +
         ". Orvane cannot say whether it left sealed.";
}

class SentCheck {
 public:
  SentCheck(const SentPass& pass, PassSummary& summary) : pass_(pass), summary_(summary) {}

  void run(const SentFolder& folder) {
    std::vector<FetchedMail> batch;
    try {
      batch = folder.poll(pass_.seen);
    } catch (const oauth::OAuthError&) {
      return;  // the inbox of the same sign-in tells the user
    } catch (const std::exception& error) {
      if (classify_source_error(error)) return;  // an expired login: the inbox's notice says it
      const bool no_folder = dynamic_cast<const ImapNoSpecialUse*>(&error) != nullptr;
      say_unread(folder, no_folder ? "no-sent-folder" : error_type_name(error),
                 no_folder ? "The mailbox has no folder marked as its Sent folder, so Orvane "
                             "cannot check what really left it. Mail programs that keep a copy "
                             "of sent mail on the server mark that folder; check the mail "
                             "program's settings for where it saves sent messages."
                           : "Orvane could not read the Sent folder (" + std::string(error.what()) +
                                 "), so it cannot check what really left this mailbox. It tries "
                                 "again every minute; the inbox is still checked.");
      return;
    }
    for (const FetchedMail& mail : batch) {
      if (!handle(folder, mail)) return;  // the rest waits: the cursor cannot pass this one
    }
    // Read and checked to the end: a cause told before is over, and told again if it returns.
    if (!pass_.seen.cursor(unread_mark(folder)).empty())
      pass_.seen.set_cursor(unread_mark(folder), "");
  }

 private:
  // Said once per folder and cause; a pass that reads the folder again clears it.
  void say_unread(const SentFolder& folder, const std::string& cause, const std::string& body) {
    // Only the latest cause is kept: if A gives way to B and then returns, A is told a second
    // time.
    if (pass_.seen.cursor(unread_mark(folder)) == cause) return;
    log_event("sent-folder-unread", {{"folder", folder.name}, {"cause", cause}},
              {.state_dir = pass_.state_dir});
    pass_.tell(SENT_UNREAD_TITLE, body);
    // Stored after telling, so if tell() throws, the cause still counts as untold.
    pass_.seen.set_cursor(unread_mark(folder), cause);
  }

  const std::unordered_set<std::string>& sealed_ids() {
    if (!sealed_ids_) {
      try {
        const std::vector<std::string> ids = sealed_message_ids(pass_.state_dir);
        sealed_ids_.emplace(ids.begin(), ids.end());
      } catch (const util::JsonTextError& error) {
        sealed_ids_.emplace(mend_send_records(error.what()));
      } catch (const util::StateFileDamaged& error) {  // a link, not a file, too large
        sealed_ids_.emplace(mend_send_records(error.what()));
      }
    }
    return *sealed_ids_;
  }

  // The send records have a broken line: kept aside for the user, told once (the file that
  // replaces it reads whole), and the records that still read are used. Without them every
  // unsealed copy would count as sent around the helper: more warnings, never fewer.
  std::unordered_set<std::string> mend_send_records(std::string_view damage) {
    log_event("sent-records-unreadable", {{"error", damage}}, {.state_dir = pass_.state_dir});
    std::string kept = "it could not be moved aside";
    bool mended = false;
    std::vector<std::string> ids;
    try {
      const auto aside = set_aside_damaged_activity(pass_.state_dir);
      mended = !aside;  // whole again: another pass mended it first
      if (aside) kept = "it was kept as " + aside->filename().string();
      ids = sealed_message_ids(pass_.state_dir);
    } catch (const std::exception& error) {
      log_event("sent-records-unreadable", {{"error", error.what()}},
                {.state_dir = pass_.state_dir});
    }
    if (!mended)
      pass_.tell(SEND_RECORDS_DAMAGED_TITLE,
                 "Orvane's record of the messages it sealed (activity.jsonl) was damaged: " + kept +
                     ", and the records that could still be read were kept. A sent message whose "
                     "record was lost may be reported as sent without a seal.");
    return {ids.begin(), ids.end()};
  }

  // False when the message could not be checked now and must wait for a later pass.
  bool handle(const SentFolder& folder, const FetchedMail& mail) {
    // What this message adds to the pass's counts is counted with its mark.
    const int checked_before = summary_.checked;
    const int alerts_before = summary_.alerts;
    const auto done = [&] {
      pass_.seen.mark_done(mail.key, mail.cursor_name, mail.cursor_value,
                           {.checked = summary_.checked - checked_before,
                            .alerts = summary_.alerts - alerts_before});
      return true;
    };
    if (mail.already_handled) return done();
    if (!mail.not_checked.empty()) {
      ++summary_.not_checked;
      pass_.tell_about(mail.key, SENT_NOT_CHECKED_TITLE, not_checked_body(mail.not_checked, mail),
                       {});
      return done();
    }
    Json result;
    try {
      result = pass_.verify(mail.raw);
    } catch (const OrvaneClientError& error) {
      if (!refusal_is_about_message(error.status)) {
        say_unread(folder, "verify-" + std::to_string(error.status), check_failed_body(error));
        return false;
      }
      ++summary_.not_checked;
      pass_.tell_about(
          mail.key, SENT_NOT_CHECKED_TITLE,
          not_checked_body("the seal service refused it (" + std::string(error.what()) + ")", mail),
          {});
      return done();
    } catch (const std::exception& error) {
      say_unread(folder, "verify-" + error_type_name(error), check_failed_body(error));
      return false;
    }
    ++summary_.checked;
    judge(mail, result);
    return done();
  }

  static std::string check_failed_body(const std::exception& error) {
    return "Orvane could not have the messages of your Sent folder checked (" +
           std::string(error.what()) + "). They are checked once the seal service answers again.";
  }

  void judge(const FetchedMail& mail, const Json& result) {
    const util::mime::Message message(mail.raw);
    const std::string id = bare_message_id(message.header_raw("Message-ID").value_or(""));
    const bool by_helper = !id.empty() && sealed_ids().contains(id);
    const std::string sender = sender_from_raw(mail.raw);
    const MailText text = read_mail_text(mail.raw);
    const std::string& subject = text.subject;
    // The listing asks whether the From is who it claims; here the From is this mailbox, whose
    // own address is listed once it seals. Whether this copy left with an intact seal is the
    // question, so the listing is set aside: with it, an unsealed payment message of a listed
    // mailbox would read as a listing mismatch and be only a quiet row.
    const auto explained = explain_alert(result, text, {}, "no_listing_for_this_address");

    if (explained && explained->rule == RULE_BROKEN_SEAL) {
      tell_broken(mail, result, explained->reasons);
      return;
    }
    if (looks_sealed(result)) {
      // A seal that verifies: the mail program left it alone, so a broken seal told before is
      // over and a new one is worth telling again.
      if (by_helper && !pass_.seen.cursor(BROKEN_CAUSES_MARK).empty())
        pass_.seen.set_cursor(BROKEN_CAUSES_MARK, "");
      return;
    }
    if (by_helper) {
      // The helper's records say it left sealed; the mail program saved its own copy from
      // before sealing, as many do.
      log_event("sent-copy-without-seal", {}, {.state_dir = pass_.state_dir});
      return;
    }
    WarningRow row;
    row.sender = normalize_address(sender);
    if (row.sender.find('@') == std::string::npos) row.sender.clear();
    const std::string no_record =
        "Orvane on this computer has no record of sealing it: it was sent around the helper "
        "(from a phone, webmail or another computer).";
    if (explained && explained->rule == RULE_PAYMENT_LANGUAGE) {
      ++summary_.alerts;
      summary_.last_alert = UNSEALED_SENT_TITLE;
      row.rule = RULE_SENT_UNSEALED_PAYMENT;
      row.reasons = explained->reasons;
      row.reasons.push_back(no_record);
      pass_.tell_about(mail.key, UNSEALED_SENT_TITLE,
                       "A message in your Sent folder holds payment or account-change language "
                       "and left without a seal, so its recipients cannot tell it from a forgery. "
                       "Subject: " +
                           (subject.empty() ? std::string("(no subject)") : subject) +
                           ". If you did not send it, your mailbox may be in someone else's hands: "
                           "change its password and tell the recipients by phone.",
                       std::move(row));
      return;
    }
    row.rule = RULE_SENT_UNSEALED;
    row.reasons = {"The message has no seal.", no_record};
    row.quiet = true;
    pass_.tell_about(mail.key, SENT_WITHOUT_SEAL_TITLE,
                     "A message left this mailbox without a seal. Subject: " +
                         (subject.empty() ? std::string("(no subject)") : subject) + ".",
                     std::move(row));
  }

  void tell_broken(const FetchedMail& mail, const Json& result, std::vector<std::string> reasons) {
    const std::string cause = broken_cause(result);
    std::string told = pass_.seen.cursor(BROKEN_CAUSES_MARK);
    const std::vector<std::string> causes = split_lines(told);
    log_event("sent-seal-broken", {{"cause", cause}}, {.state_dir = pass_.state_dir});
    // Causes match whole: a stored "body" does not cover "body,subject". A repeat is still logged
    // above, and handle() still marks the message done.
    if (std::find(causes.begin(), causes.end(), cause) != causes.end()) return;
    ++summary_.alerts;
    summary_.last_alert = SENT_SEAL_BROKEN_TITLE;
    WarningRow row;
    row.rule = RULE_SENT_BROKEN_SEAL;
    row.reasons = std::move(reasons);
    row.reasons.push_back(
        "Told once for this cause: other sent messages broken the same way are not told again.");
    pass_.tell_about(mail.key, SENT_SEAL_BROKEN_TITLE,
                     "A message you sent was changed after Orvane sealed it, so its seal fails at "
                     "every recipient and they are warned not to trust it. Your mail program (a "
                     "signature, footer or header it adds after sending) is the usual cause: "
                     "check its settings, then send a test message to yourself.",
                     std::move(row));
    // One cause a line: "body" followed by "footer,subject" is stored as "body\nfooter,subject",
    // which split_lines() takes apart again. Set after tell_about(), so a throw there leaves the
    // cause untold.
    pass_.seen.set_cursor(BROKEN_CAUSES_MARK, told + (told.empty() ? "" : "\n") + cause);
  }

  const SentPass& pass_;
  PassSummary& summary_;
  std::optional<std::unordered_set<std::string>> sealed_ids_;  // read once per pass, if needed
};

}  // namespace

std::vector<std::string> sealed_message_ids(const fs::path& state_dir) {
  std::vector<std::string> ids;
  for (const Json& row : read_activity(state_dir)) {
    // is_object() goes first because value() needs an object. A row without an event yields null,
    // which differs from "sealed" and is skipped.
    if (!row.is_object() || row.value("event", Json()) != "sealed") continue;
    const auto id = row.find("message_id");
    if (id == row.end() || !id->is_string()) continue;
    if (std::string bare = bare_message_id(id->get<std::string>()); !bare.empty())
      ids.push_back(std::move(bare));
  }
  return ids;
}

std::vector<SentFolder> sent_folders(const AgentConfig& config) {
  std::vector<SentFolder> folders;
  const std::shared_ptr<oauth::TokenSource> tokens = oauth::shared_token_source(config);
  if (const auto& imap = config.imap) {
    // config.sign_in is read only when there is a token source, so a token source must imply that
    // sign_in is set. The password is then not fetched at all. Since `use` holds one value, the
    // tokens serve either this account or the Graph one below, not both.
    const bool signs_in = tokens && config.sign_in->use == "mail";
    ImapSource source(imap->host, imap->user, signs_in ? std::string() : imap->password(),
                      imap->port, imap->mailbox, imap->ssl);
    source.use_special_use(SENT_SPECIAL_USE);
    if (signs_in) source.use_token_source(tokens);
    source.keep_connection();
    folders.push_back(folder_of(std::move(source)));
  }
  if (const auto& graph = config.graph) {
    const bool signs_in = tokens && config.sign_in->use == "graph";
    const std::string token = signs_in ? std::string() : graph->token(config.state_dir);
    std::vector<std::string> users;
    for (const std::string& mailbox : graph->mailboxes) {
      if (std::string user = util::trim_ascii(mailbox); !user.empty()) users.push_back(user);
    }
    // A list that is empty or holds only blanks, such as {" ", ""}, falls back to the single user
    // "me".
    if (users.empty()) users.push_back("me");
    for (std::string& user : users) {
      GraphSource source(token, GRAPH_SENT_FOLDER, std::move(user));
      if (signs_in) source.use_token_source(tokens);
      folders.push_back(folder_of(std::move(source)));
    }
  }
  return folders;
}

// A folder that cannot be read or checked only ends its own run(), and the next one still gets its
// turn. Sharing one SentCheck lets the folders share the sealed ids.
void check_sent_folders(const std::vector<SentFolder>& folders, const SentPass& pass,
                        PassSummary& summary) {
  SentCheck check(pass, summary);
  for (const SentFolder& folder : folders) check.run(folder);
}

}  // namespace orvane::agent
