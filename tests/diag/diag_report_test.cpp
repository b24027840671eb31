// The diagnostics report: its exact shape with and without logs, the tails it quotes and their
// redaction, the owner-only file and its event, the support mail link, and the openers started
// for each system (one of them for real, through a fake xdg-open on PATH).
#include "agent/diag/diag_report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/clock.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using util::Json;
using namespace std::string_literals;

// Counting starts at 1, so line N sits at index N - 1. The tail tests rely on it: the last 120 of
// 500 lines start at 381.
std::vector<std::string> numbered_lines(const std::string& prefix, int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

// The separator follows the last line too, so a log built here ends in a line break, as one
// written line by line does.
std::string joined(const std::vector<std::string>& lines, const std::string& separator = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + separator;
  return out;
}

// The lines of a report between a head line and the next empty line (or the end).
std::vector<std::string> section(const std::string& report, const std::string& head) {
  // A missing head and a head followed at once by an empty line both give an empty result, so
  // callers check the size or exact content. A quoted line that is itself empty would end the
  // section early.
  std::vector<std::string> all = split_lines(report);
  std::vector<std::string> out;
  bool inside = false;
  for (const auto& line : all) {
    // The order of these three checks matters: the empty line ends the section before it can be
    // added, and the head is tested last so that it is not part of its own section.
    if (inside && line.empty()) break;
    if (inside) out.push_back(line);
    if (line == head) inside = true;
  }
  return out;
}

// Gives each case its own settings file, state folder, HOME and fixed clock. Tests change settings
// or log files first and then build the report again from the same options_, which hold the path
// rather than the loaded settings.
class DiagReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set(SECRET_BACKEND_ENV, "file");
    env_.set("HOME", (dir_.path() / "home").string());
    // With the XDG folders unset, default locations derive from HOME, which points into the
    // temporary folder.
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("XDG_STATE_HOME", std::nullopt);
    // These variables feed report fields such as debug, ssl_cert_file_set and ca_bundle; values
    // left over from the developer's shell would change the expected lines.
    env_.set("ORVANE_DEBUG", std::nullopt);
    env_.set("SSL_CERT_FILE", std::nullopt);
    env_.set("ORVANE_SEAL_URL", std::nullopt);
    env_.set("ORVANE_CA_BUNDLE", std::nullopt);
    // A folder source is enough to count as a configured watch while every IMAP field stays empty,
    // which the first test depends on.
    write_settings(
        Json{{"folder", {{"inbox", (dir_.path() / "inbox").string()}, {"reports", ""}}}});
    options_.config_path = settings_path();
    // Only the address is stored. clock_ is declared before options_, so it outlives them.
    options_.clock = &clock_;
    // Fixed whatever system runs the tests, because macOS adds a section for the menu bar log.
    options_.system = DesktopSystem::other;
  }

  fs::path settings_path() const { return dir_.path() / "agent.json"; }
  fs::path state_dir() const { return dir_.path() / "state"; }
  // Taken by value so that state_dir can be added without changing the caller's object. The file
  // is replaced whole, not merged: a second call drops every section it does not name.
  void write_settings(Json object) {
    object["state_dir"] = state_dir().string();
    util::write_file_atomic(settings_path(), object.dump());
  }
  // The state folder may not exist yet; the tests rely on write_file_atomic to create missing
  // parent folders.
  void write_state_file(const std::string& name, const std::string& text) {
    util::write_file_atomic(state_dir() / name, text);
  }

  TempDir dir_;
  EnvGuard env_;
  util::FixedClock clock_{util::from_unix_seconds(1786786200)};  // 2026-08-15T09:30:00Z
  ReportOptions options_;
};

TEST_F(DiagReportTest, WithoutLogsHasBothLogHeadsEmptyAndNothingElse) {
  const std::string report = build_report(options_);
  const std::vector<std::string> lines = split_lines(report);
  // Checked on the raw text, since split_lines gives the same lines with or without a final line
  // break.
  ASSERT_EQ(report.back(), '\n');
  // 28 lines: four of heading with its blank line (0 to 3), fifteen fields (4 to 18), three for
  // the self-test (19 to 21) and six for the two logs (22 to 27). It is an ASSERT because the
  // checks below index by these positions.
  ASSERT_EQ(lines.size(), 4u + 15u + 3u + 6u) << report;
  EXPECT_EQ(lines[0], "Orvane desktop diagnostics");
  EXPECT_EQ(lines[1], "This file stays local until you choose to send it.");
  EXPECT_EQ(lines[2], "Passwords, tokens, and mail bodies are omitted.");
  EXPECT_EQ(lines[3], "");

  const char* keys[] = {
      "generated_utc", "desktop_version", "runtime",           "platform",         "frozen",
      "base_url",      "imap_host",       "imap_user",         "watch_configured", "auto_seal",
      "smtp_host",     "smtp_port",       "ssl_cert_file_set", "ca_bundle",        "debug"};
  // rfind with position 0 can match only at the start, so this is a prefix test. The space after
  // the colon is part of it, so even an empty field keeps it. For runtime, platform and ca_bundle
  // this is the only check.
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(lines[4 + i].rfind(std::string(keys[i]) + ": ", 0), 0u) << lines[4 + i];
  }
  EXPECT_EQ(lines[4], "generated_utc: 2026-08-15T09:30:00Z");
  // Together with the prefix check above, this shows that some version text follows the key.
  EXPECT_NE(lines[5], "desktop_version: ");
  EXPECT_EQ(lines[8], "frozen: False");  // run from the build tree
  EXPECT_EQ(lines[9], "base_url: " + default_base_url());
  // A folder source alone: no IMAP fields, but the watch is configured.
  EXPECT_EQ(lines[10], "imap_host: ");
  EXPECT_EQ(lines[11], "imap_user: ");
  EXPECT_EQ(lines[12], "watch_configured: True");
  EXPECT_EQ(lines[13], "auto_seal: False");
  EXPECT_EQ(lines[14], "smtp_host: ");
  EXPECT_EQ(lines[15], "smtp_port: ");
  EXPECT_EQ(lines[16], "ssl_cert_file_set: False");
  EXPECT_EQ(lines[18], "debug: False");
  // No self-test has run in this state folder yet.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 19, lines.begin() + 22),
            (std::vector<std::string>{"", "== Last self-test ==", "(none yet)"}));

  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"", "== desktop.log ==", "(empty)", "",
                                            "== smtp-relay.log ==", "(empty)"}));
}

TEST_F(DiagReportTest, FieldsFollowTheSettingsAndEnvironment) {
  write_settings(Json{
      {"imap",
       {{"host", "imap.corp.example"},
        {"user", "  alice.pay@corp.example "},
        {"password_env", "ORVANE_IMAP_PASSWORD"}}},
      {"outbound", {{"enabled", true}, {"smtp_host", "smtp.corp.example"}, {"smtp_port", 465}}}});
  // Surrounding blanks and capitals must not matter: " Yes " still turns debug on.
  env_.set("ORVANE_DEBUG", " Yes ");
  env_.set("SSL_CERT_FILE", "/somewhere/cacert.pem");
  // No such file is created, so the field has to carry the error's name while the rest of the
  // report is still built.
  env_.set("ORVANE_CA_BUNDLE", (dir_.path() / "missing.pem").string());
  const std::string report = build_report(options_);
  // Each expected text ends in a line break, so the value must match to its end: "smtp_port: 465"
  // would not pass for 4650.
  for (const char* expected :
       {"imap_host: imap.corp.example\n", "imap_user: ***@corp.example\n",
        "watch_configured: True\n", "auto_seal: True\n", "smtp_host: smtp.corp.example\n",
        "smtp_port: 465\n", "ssl_cert_file_set: True\n", "ca_bundle: unavailable: FileError\n",
        "debug: True\n"}) {
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
  }

  // Outbound settings that are present but switched off still name their server.
  write_settings(Json{{"outbound", {{"enabled", false}, {"smtp_host", "smtp.corp.example"}}}});
  // The content is no certificate; the report names the path without needing the file to parse.
  util::write_file_atomic(dir_.path() / "ca.pem", "x");
  env_.set("ORVANE_CA_BUNDLE", (dir_.path() / "ca.pem").string());
  const std::string off = build_report(options_);
  // One search across four adjacent lines checks their order as well. No port is set here, so 587
  // is the default, and with neither a folder nor an IMAP section the watch counts as not
  // configured.
  EXPECT_NE(off.find("watch_configured: False\nauto_seal: False\nsmtp_host: "
                     "smtp.corp.example\nsmtp_port: 587\n"),
            std::string::npos)
      << off;
  EXPECT_NE(off.find("ca_bundle: " + (dir_.path() / "ca.pem").string() + "\n"), std::string::npos)
      << off;
}

TEST_F(DiagReportTest, QuotesRedactedTailsOfEachLog) {
  std::vector<std::string> event_lines = numbered_lines("event ", 500);
  // Index 450 replaces "event 451", which lies inside the quoted tail of 381 to 500 and so must
  // appear redacted.
  event_lines[450] = "sent for jane.doe@vendor.example with Bearer abc.def today";
  // CRLF must count as one break. Read as two, it would put an empty line after each event, and
  // the tail would hold fewer events.
  write_state_file(std::string(LOG_NAME), joined(event_lines, "\r\n"));
  write_state_file(std::string(RELAY_NAME), joined(numbered_lines("relay ", 500)));
  // Covers three things at once: a lone carriage return breaks a line, the password value is
  // redacted, and the byte 0xFF, which is invalid in UTF-8, becomes the replacement character
  // U+FFFD.
  write_state_file("LATEST-ALERT.txt", "Alert\rpassword=hunter2\n\xff tail\n");

  const std::string report = build_report(options_);
  const auto events = section(report, "== desktop.log ==");
  ASSERT_EQ(events.size(), 120u);
  EXPECT_EQ(events.front(), "event 381");
  EXPECT_EQ(events.back(), "event 500");
  // The tail starts after the first 380 lines, so index 450 of the log is index 70 here.
  EXPECT_EQ(events[450 - 380], "sent for ***@vendor.example with Bearer [redacted] today");
  EXPECT_EQ(report.find("jane.doe"), std::string::npos);
  EXPECT_EQ(report.find("abc.def"), std::string::npos);

  const auto relay = section(report, "== smtp-relay.log ==");
  // The relay log has a shorter limit of 80 lines, so its tail starts at 500 - 80 + 1 = 421.
  ASSERT_EQ(relay.size(), 80u);
  EXPECT_EQ(relay.front(), "relay 421");
  EXPECT_EQ(relay.back(), "relay 500");

  EXPECT_EQ(section(report, "== LATEST-ALERT.txt =="),
            (std::vector<std::string>{"Alert", "password=[redacted]", "\xEF\xBF\xBD tail"}));
  EXPECT_EQ(report.find("== orvane-desktop.log =="), std::string::npos);
}

// A relay log a flood made huge: the report reads its end only, and quotes whole lines.
TEST_F(DiagReportTest, HugeRelayLogIsReadFromItsEnd) {
  // 12 MiB of filler cut into lines of 700 characters. The break added in front of the relay lines
  // ends the last filler line, so exactly the final 80 lines are relay lines and one line too many
  // would show filler.
  std::string huge(12 * 1024 * 1024, 'j');
  for (std::size_t at = 700; at < huge.size(); at += 701) huge[at] = '\n';
  huge += "\n" + joined(numbered_lines("relay ", 80));
  write_state_file(std::string(RELAY_NAME), huge);
  const auto relay = section(build_report(options_), "== smtp-relay.log ==");
  ASSERT_EQ(relay.size(), 80u);
  EXPECT_EQ(relay.front(), "relay 1");
  EXPECT_EQ(relay.back(), "relay 80");

  // Fewer lines than asked for in the part read: the partial first line is dropped.
  write_state_file(std::string(RELAY_NAME), std::string(400 * 1024, 'x') + "\nlast\n");
  // The x line is 409600 bytes long and begins the file. It fits the 80-line limit, so its absence
  // shows that reading began somewhere after its first byte.
  EXPECT_EQ(section(build_report(options_), "== smtp-relay.log =="),
            std::vector<std::string>{"last"});
}

// Children (openers, notify-send) never receive a secret the settings keep in a variable of
// their own naming, whatever its name.
TEST_F(DiagReportTest, ChildrenNeverSeeTheSettingsSecretVariables) {
  write_settings(
      Json{{"imap",
            {{"host", "imap.example"}, {"user", "u@example"}, {"password_env", "CUSTOM_IMAP_PW"}}},
           {"outbound", {{"enabled", true}, {"password_env", "MY_SMTP_SECRET"}}}});
  // Names outside the application's own prefix, so they can be recognised as secrets only through
  // the password_env entries above.
  env_.set("CUSTOM_IMAP_PW", "imap-secret-1");
  env_.set("MY_SMTP_SECRET", "smtp-secret-1");
  env_.set("HARMLESS_VARIABLE", "visible");
  (void)load_config(settings_path());
  // child_environment takes no settings, so it can know the two custom names only from the
  // load_config call just before; the order must stay.
  const std::vector<std::string> child = util::child_environment();
  const auto has = [&child](const std::string& entry) {
    return std::find(child.begin(), child.end(), entry) != child.end();
  };
  EXPECT_FALSE(has("CUSTOM_IMAP_PW=imap-secret-1"));
  EXPECT_FALSE(has("MY_SMTP_SECRET=smtp-secret-1"));
  // Shows that the list is filled and holds NAME=value entries, without which the two negative
  // checks would prove nothing.
  EXPECT_TRUE(has("HARMLESS_VARIABLE=visible"));
}

TEST_F(DiagReportTest, MenuBarLogOnlyOnMacosAndOnlyWhenItHasLines) {
  const fs::path home = dir_.path() / "home";
  options_.home = home;
  options_.system = DesktopSystem::macos;
  // No file exists yet. Unlike desktop.log and smtp-relay.log, which keep their heads and say
  // "(empty)", this section is left out entirely.
  EXPECT_EQ(build_report(options_).find("orvane-desktop.log"), std::string::npos);

  // The log path is relative to the home folder given in the options. Of 100 lines the last 40 are
  // quoted, hence 61 as the first.
  util::write_file_atomic(home / MENUBAR_LOG_PATH, joined(numbered_lines("menubar ", 100)));
  const auto menubar = section(build_report(options_), "== orvane-desktop.log ==");
  ASSERT_EQ(menubar.size(), 40u);
  EXPECT_EQ(menubar.front(), "menubar 61");

  // The log file is still there, so only the choice of system can hide the section now.
  options_.system = DesktopSystem::other;
  EXPECT_EQ(build_report(options_).find("orvane-desktop.log"), std::string::npos);
}

TEST_F(DiagReportTest, UnreadableOrEmptyLogsCountAsMissing) {
  // Reading a folder as a file fails, and that failure must look like an empty log instead of
  // stopping the report.
  fs::create_directories(state_dir() / LOG_NAME);  // a folder where the log should be
  write_state_file(std::string(RELAY_NAME), "");
  write_state_file("LATEST-ALERT.txt", "");
  const std::string report = build_report(options_);
  EXPECT_EQ(section(report, "== desktop.log =="), std::vector<std::string>{"(empty)"});
  EXPECT_EQ(section(report, "== smtp-relay.log =="), std::vector<std::string>{"(empty)"});
  // The alert section is optional: an empty file removes its head too.
  EXPECT_EQ(report.find("LATEST-ALERT"), std::string::npos);
}

TEST(SplitLines, BreaksAtEveryLineBreakSequence) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A break ends a line rather than separating two, so "a\n" is one line and "\n" is one empty
  // line. The literals are split because a hex escape swallows following hex digits: "\x1cd" would
  // be read as one escape.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       {"a", "b", "c", "d"}},
      // Other characters built from the same lead bytes are not breaks.
      {"\xC2\xA0x\xE2\x80\x99y", {"\xC2\xA0x\xE2\x80\x99y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST_F(DiagReportTest, WriteReportIsOwnerOnlyAndLogged) {
  // Built before write_report, which logs its own event to desktop.log; a report built afterwards
  // would quote that event and differ. The fixed clock keeps generated_utc equal in both.
  const std::string expected = build_report(options_);
  const fs::path written = write_report(std::nullopt, options_);
  EXPECT_EQ(written, state_dir() / "diagnostics-20260815T093000Z.txt");
  EXPECT_EQ(util::read_file(written), expected);
  struct stat info {};
  ASSERT_EQ(stat(written.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  const std::string log = util::read_file(state_dir() / LOG_NAME);
  // The log holds one JSON object per line, newest last.
  const Json event = util::parse_json(split_lines(log).back());
  EXPECT_EQ(event["event"], "diagnostics-saved");
  EXPECT_EQ(event["path"], written.string());

  // A path of the caller's, in a folder that does not exist yet; a file that was readable by
  // others before is replaced by an owner-only one.
  const fs::path chosen = dir_.path() / "out dir" / "report.txt";
  // Permissions are widened after writing, so the file is certain to be readable by others before
  // write_report replaces it.
  util::write_file_atomic(chosen, "old");
  fs::permissions(chosen, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  const fs::path nested = dir_.path() / "new" / "deeper" / "r.txt";
  EXPECT_EQ(write_report(nested, options_), nested);
  EXPECT_EQ(write_report(chosen, options_), chosen);
  ASSERT_EQ(stat(chosen.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_NE(util::read_file(chosen).find("Orvane desktop diagnostics\n"), std::string::npos);
}

TEST_F(DiagReportTest, BrokenSettingsFailAndWriteNothing) {
  util::write_file_atomic(settings_path(), "{not json");
  EXPECT_THROW(build_report(options_), ConfigError);
  // The settings must be read before the target is created; otherwise a failed call would leave a
  // file behind.
  EXPECT_THROW(write_report(dir_.path() / "r.txt", options_), ConfigError);
  EXPECT_FALSE(fs::exists(dir_.path() / "r.txt"));
}

TEST(SupportMail, EncodesEverythingButTheSafeCharacters) {
  const std::string url =
      support_mailto("/home/Zoë Smith/state dir/diagnostics-20260815T093000Z.txt");
  EXPECT_EQ(
      url,
      "mailto:support@orvane.example?subject=Orvane%20desktop%20diagnostics&body="
      "A%20redacted%20diagnostics%20file%20is%20on%20this%20computer.%0A"
      "Please%20attach%3A%20/home/Zo%C3%AB%20Smith/state%20dir/diagnostics-20260815T093000Z.txt%0A"
      "%0A"
      "Do%20not%20attach%20mail%2C%20passwords%2C%20tokens%2C%20or%20screenshots%20of%20secrets.%"
      "0A");
  // Characters that would end or split the query part are encoded too.
  const std::string awkward = support_mailto("/tmp/a&b?c#d+e=f%g~h_i.txt");
  // A plain & would start a new field, # a fragment and % an escape, cutting or changing the path
  // in the mail body. The slash, tilde, underscore, hyphen and dot stay as they are.
  EXPECT_NE(awkward.find("/tmp/a%26b%3Fc%23d%2Be%3Df%25g~h_i.txt%0A"), std::string::npos)
      << awkward;
}

TEST(OpenerCommands, PerSystem) {
  const fs::path file = "/data/Orvane state/diagnostics-1.txt";
  EXPECT_EQ(reveal_command(DesktopSystem::macos, file),
            (std::vector<std::string>{"open", "-R", "/data/Orvane state/diagnostics-1.txt"}));
  EXPECT_EQ(
      reveal_command(DesktopSystem::windows, file),
      (std::vector<std::string>{"explorer", "/select,", "/data/Orvane state/diagnostics-1.txt"}));
  // xdg-open has no way to select a file, so the containing folder is opened instead.
  EXPECT_EQ(reveal_command(DesktopSystem::other, file),
            (std::vector<std::string>{"xdg-open", "/data/Orvane state"}));
  // A relative name that looks like an option is passed as an absolute path.
  const auto relative = reveal_command(DesktopSystem::macos, "-a.txt");
  // The absolute path starts with a slash, so the opener cannot take "-a.txt" for an option.
  EXPECT_EQ(relative.back(), (fs::current_path() / "-a.txt").string());

  const std::string url = "mailto:support@orvane.example?subject=x&body=y";
  EXPECT_EQ(open_url_command(DesktopSystem::macos, url), (std::vector<std::string>{"open", url}));
  EXPECT_EQ(open_url_command(DesktopSystem::windows, url),
            (std::vector<std::string>{"explorer", url}));
  EXPECT_EQ(open_url_command(DesktopSystem::other, url),
            (std::vector<std::string>{"xdg-open", url}));
}

TEST(OpenerCommands, RunTheSystemOpenerWithoutAShellAndStaySilentWithoutOne) {
  TempDir dir;
  EnvGuard env;
  const fs::path bin = dir.path() / "bin";
  const fs::path record = dir.path() / "args.txt";
  // The fake opener writes one argument per line, so any shell splitting would show.
  util::write_file_atomic(
      bin / "xdg-open",
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\n");
  // Without execute permission the fake could not be started from PATH.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The fake's folder comes first so that it is found before an installed xdg-open.
  env.set("PATH", bin.string() + ":/usr/bin:/bin");

  // The spaces, $(...) and semicolon would each have an effect in a shell. The file itself is
  // never created, as the openers need only its name.
  const fs::path report = dir.path() / "my reports" / "d $(touch x) ;.txt";
  reveal_path(report);
  open_support_mail(report);
  // Read straight after the calls, so the test holds only if the opener has finished by then.
  const std::vector<std::string> args = split_lines(util::read_file(record));
  // One argument from each call; a path split at its space would add more lines.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], (dir.path() / "my reports").string());
  EXPECT_EQ(args[1], support_mailto(report));
  // An expanded $(touch x) would have left this file in the working folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));

  env.set("PATH", (dir.path() / "nothing-here").string());
  reveal_path(report);
  open_support_mail(report);
  // With no opener on PATH both calls must return without throwing, and the record keeps its two
  // earlier lines.
  EXPECT_EQ(split_lines(util::read_file(record)).size(), 2u);
}

}  // namespace
}  // namespace orvane::agent
