// Real mail programs a user meets, each sending through the local submit helper to a real
// upstream. A tap between the program and the helper keeps what the program wrote; the upstream
// must receive exactly that with the seal in front, and the seal must verify. What the helper
// may not pass on unchanged is refused with its reason, and nothing is delivered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "agent/util/process.hpp"
#include "agent/watch/notify.hpp"
#include "support/free_port.hpp"
#include "support/smtp_tap.hpp"
#include "support/submit_road.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// A mail program run to its end, with this process's environment and `extra` entries
// ("NAME=value") on top.
util::ProcessResult run_program(const std::vector<std::string>& argv,
                                const std::optional<std::string>& input = std::nullopt,
                                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment = util::child_environment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  return util::run_process(
      argv,
      {.time_limit = 120s, .capture_output = true, .environment = environment, .input = input});
}

// Each program sends through the helper to the aiosmtpd upstream, and again to a real Postfix
// (STARTTLS, SASL login) that relays to it, as a company's submission server would.
class MailPrograms : public SubmitRoad, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    through_postfix_ = GetParam();
    if (through_postfix_)
      if (const auto why = PostfixRelay::unavailable()) GTEST_SKIP() << *why;
  }

  // Skips the test when `program` is not installed.
  bool missing(const std::string& program) { return !util::find_program(program).has_value(); }

  // The one letter the program wrote, which the upstream received byte for byte, sealed, to
  // `recipients`.
  void expect_delivered(const SmtpTap& tap, const std::vector<std::string>& recipients) {
    const auto written = tap.letters();
    ASSERT_EQ(written.size(), 1u) << testing::PrintToString(tap.sessions());
    const auto received = delivered(1);
    ASSERT_EQ(received.size(), 1u) << upstream_->error_output();
    EXPECT_TRUE(sealed_exactly(written[0], received[0].bytes));
    EXPECT_EQ(received[0].mail_from, "alice@vendor.example");
    EXPECT_EQ(received[0].recipients, recipients);
    EXPECT_TRUE(received[0].tls);
    letter_ = written[0];
  }

  std::string letter_;  // what the program wrote, once expect_delivered passed
};

// ---- s-nail -------------------------------------------------------------------------------

// s-nail as a user sets it up for the helper: SMTP to the helper with AUTH PLAIN, no rc files.
util::ProcessResult s_nail(int port, const std::string& body, const std::string& subject) {
  return run_program(
      {"s-nail", "-:/", "-Sv15-compat", "-Snosave", "-Sttycharset=utf-8",
       "-Smta=smtp://alice%40vendor.example:app-password-1@127.0.0.1:" + std::to_string(port),
       "-Ssmtp-auth=plain", "-Sfrom=Alice <alice@vendor.example>", "-s", subject,
       "bob@buyer.example"},
      body);
}

TEST_P(MailPrograms, SNailPlainMessageArrivesExactlyAndVerifies) {
  if (missing("s-nail")) GTEST_SKIP() << "s-nail is not installed";
  start();
  SmtpTap tap(port_);
  const auto sent = s_nail(tap.port(),
                           "Please pay invoice 4471 by Friday.\n.leading dot line\n..two dots\n"
                           "Thanks\n",
                           "Invoice 4471");
  ASSERT_EQ(sent.exit_code, 0) << sent.output << sent.errors;
  expect_delivered(tap, {"bob@buyer.example"});
  // s-nail wrote its own letter (its headers, CR LF line ends, stuffed dots).
  EXPECT_THAT(letter_, HasSubstr("\r\nSubject: Invoice 4471\r\n"));
  EXPECT_THAT(letter_, HasSubstr("\r\n\r\nPlease pay invoice 4471 by Friday.\r\n.leading dot "
                                 "line\r\n..two dots\r\nThanks\r\n"));
  EXPECT_THAT(tap.sessions()[0], HasSubstr("\r\n..leading dot line\r\n...two dots\r\n"));
}

// A body file with CR LF line ends: s-nail sends each line as "...\r\r\n". The helper may not
// change the letter and will not forward a bare CR: 554 with that reason, the user is told, and
// nothing reaches the upstream.
TEST_P(MailPrograms, SNailCrLfBodyIsRefusedForItsBareCr) {
  if (missing("s-nail")) GTEST_SKIP() << "s-nail is not installed";
  start();
  SmtpTap tap(port_);
  const auto sent = s_nail(tap.port(), "Hello,\r\nsecond line\r\n", "Line ends");
  EXPECT_NE(sent.exit_code, 0) << sent.output;
  EXPECT_THAT(sent.errors, HasSubstr("554 5.6.0 Message holds a CR without a line feed"));
  const auto written = tap.letters();
  ASSERT_EQ(written.size(), 1u) << testing::PrintToString(tap.sessions());
  EXPECT_THAT(written[0], HasSubstr("\r\n\r\nHello,\r\r\nsecond line\r\r\n"));
  served();
  EXPECT_TRUE(upstream_->received().empty()) << upstream_->received()[0].bytes;
  EXPECT_THAT(relay_log(), HasSubstr(" DATA refused: bare CR"));
  const auto rows = load_warning_history(settings_.state_dir);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0].title, HasSubstr("Outgoing message not sent"));
  EXPECT_THAT(rows[0].title, HasSubstr("CR without a line feed"));
  // The notice names the letter by its subject and its recipient, though the letter itself was
  // dropped while it was read.
  EXPECT_THAT(rows[0].body, HasSubstr("Subject: Line ends"));
  EXPECT_THAT(rows[0].body, HasSubstr("To: bob@buyer.example"));
}

// ---- git send-email -----------------------------------------------------------------------

// A small patch made with git format-patch, sent with git send-email over AUTH PLAIN: what git
// wrote (its own Date and Message-ID, the patch with its leading "-" / "+" / " " lines and a line
// that starts with a full stop) arrives exactly, sealed.
TEST_P(MailPrograms, GitSendEmailPatchArrivesExactlyAndVerifies) {
  if (missing("git")) GTEST_SKIP() << "git is not installed";
  const std::vector<std::string> git_env = {"GIT_CONFIG_NOSYSTEM=1",
                                            "GIT_AUTHOR_NAME=Alice",
                                            "GIT_AUTHOR_EMAIL=alice@vendor.example",
                                            "GIT_COMMITTER_NAME=Alice",
                                            "GIT_COMMITTER_EMAIL=alice@vendor.example",
                                            "GIT_AUTHOR_DATE=2026-12-01T10:00:00Z",
                                            "GIT_COMMITTER_DATE=2026-12-01T10:00:00Z"};
  if (run_program({"git", "send-email", "-h"}, std::nullopt, git_env)
          .output.find("--smtp-server") == std::string::npos)
    GTEST_SKIP()
        << "git send-email or its Perl modules are not installed (git-email, libmailtools-perl)";
  start();
  const fs::path repo = dir_.path() / "repo";
  fs::create_directories(repo);
  const auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", repo.string()});
    const auto result = run_program(args, std::nullopt, git_env);
    EXPECT_EQ(result.exit_code, 0)
        << testing::PrintToString(args) << result.output << result.errors;
    return result;
  };
  git({"init", "-q"});
  util::write_file_atomic(repo / "prices.txt", "widget 10\ngadget 20\n");
  git({"add", "prices.txt"});
  git({"commit", "-q", "-m", "Add the price list"});
  util::write_file_atomic(repo / "prices.txt", "widget 12\n.5 off for pallets\ngadget 20\n");
  git({"commit", "-q", "-a", "-m", "Raise the widget price"});
  git({"format-patch", "-q", "-1", "-o", (dir_.path() / "patches").string()});
  std::vector<std::string> patches;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "patches"))
    patches.push_back(entry.path().string());
  ASSERT_EQ(patches.size(), 1u);

  SmtpTap tap(port_);
  const auto sent =
      git({"send-email", "--confirm=never", "--quiet", "--no-validate", "--suppress-cc=all",
           "--from=Alice <alice@vendor.example>", "--to=bob@buyer.example",
           "--smtp-server=127.0.0.1", "--smtp-server-port=" + std::to_string(tap.port()),
           "--smtp-encryption=none", "--smtp-auth=PLAIN", "--smtp-user=alice@vendor.example",
           "--smtp-pass=app-password-1", "--smtp-domain=localhost", patches[0]});
  ASSERT_EQ(sent.exit_code, 0);
  expect_delivered(tap, {"bob@buyer.example"});
  EXPECT_THAT(letter_, HasSubstr("\r\nSubject: [PATCH] Raise the widget price\r\n"));
  EXPECT_THAT(letter_, HasSubstr("\r\n-widget 10\r\n+widget 12\r\n+.5 off for pallets\r\n"));
}

// ---- nodemailer ---------------------------------------------------------------------------

// nodemailer, installed by npm into a folder of the build tree on first use (never part of the
// sources): "" when it is there, else why not.
std::string install_nodemailer(const fs::path& prefix) {
  if (fs::exists(prefix / "node_modules" / "nodemailer" / "package.json")) return "";
  if (!util::find_program("npm") || !util::find_program("node")) return "npm is not installed";
  fs::create_directories(prefix);
  const auto npm = run_program({"npm", "install", "--prefix", prefix.string(), "--no-audit",
                                "--no-fund", "--no-save", "--no-package-lock", "nodemailer"});
  if (npm.exit_code != 0 || !fs::exists(prefix / "node_modules" / "nodemailer" / "package.json"))
    return "npm could not install nodemailer: " + npm.output + npm.errors;
  return "";
}

// A Node.js program with nodemailer: a multipart letter with UTF-8 text (quoted-printable), a
// Cc, an attachment, nodemailer's own boundary and Message-ID. It arrives exactly as written,
// to both recipients, sealed.
TEST_P(MailPrograms, NodemailerMultipartArrivesExactlyAndVerifies) {
  const fs::path prefix = fs::path(ORVANE_BIN_DIR).parent_path() / "test-npm" / "nodemailer";
  if (const std::string why = install_nodemailer(prefix); !why.empty()) GTEST_SKIP() << why;
  start();
  SmtpTap tap(port_);
  const auto sent =
      run_program({"node", ORVANE_TEST_FIXTURES "/smtp/nodemailer_client.js",
                   std::to_string(tap.port()), "alice@vendor.example", "app-password-1"},
                  std::nullopt, {"NODEMAILER_PREFIX=" + prefix.string()});
  ASSERT_EQ(sent.exit_code, 0) << sent.output << sent.errors;
  EXPECT_EQ(sent.output, "250 queued sealed\n");
  expect_delivered(tap, {"bob@buyer.example", "carol@buyer.example"});
  EXPECT_THAT(letter_, HasSubstr("\r\nCc: carol@buyer.example\r\n"));
  EXPECT_THAT(letter_, HasSubstr("Content-Type: multipart/mixed; boundary="));
  EXPECT_THAT(letter_, HasSubstr("filename=invoice-4471.txt"));
}

// ---- NeoMutt ------------------------------------------------------------------------------

// NeoMutt in batch mode (a body on standard input, no terminal) with its smtp_url at the helper
// and AUTH PLAIN without TLS: the letter NeoMutt wrote arrives exactly, sealed.
TEST_P(MailPrograms, NeoMuttBatchModeArrivesExactlyAndVerifies) {
  if (missing("neomutt")) GTEST_SKIP() << "neomutt is not installed";
  start();
  SmtpTap tap(port_);
  const fs::path rc = dir_.path() / "neomuttrc";
  util::write_file_atomic(
      rc, "set smtp_url = \"smtp://alice%40vendor.example@127.0.0.1:" + std::to_string(tap.port()) +
              "/\"\n"
              "set smtp_pass = \"app-password-1\"\n"
              "set smtp_authenticators = \"plain\"\n"
              "set ssl_starttls = no\nset ssl_force_tls = no\n"
              "set from = \"Alice <alice@vendor.example>\"\nset use_from = yes\n"
              "set hostname = vendor.example\nset record = \"\"\nset copy = no\n"
              "set folder = \"" +
              (dir_.path() / "Mail").string() + "\"\nset spoolfile = \"\"\n");
  const auto sent =
      run_program({"neomutt", "-n", "-F", rc.string(), "-s", "Invoice 4471", "bob@buyer.example"},
                  std::string("Please pay invoice 4471 by Friday.\n.leading dot line\nThanks\n"));
  ASSERT_EQ(sent.exit_code, 0) << sent.output << sent.errors;
  expect_delivered(tap, {"bob@buyer.example"});
  EXPECT_THAT(letter_, HasSubstr("\r\nSubject: Invoice 4471\r\n"));
  EXPECT_THAT(letter_, HasSubstr("\r\n\r\nPlease pay invoice 4471 by Friday.\r\n.leading dot "
                                 "line\r\nThanks\r\n"));
}

// ---- msmtp -------------------------------------------------------------------------------

// msmtp as the mail-app recipe sets it up ("tls off", "auth plain"): the letter arrives byte
// for byte, sealed. Its default "auth on" finds no method it takes without TLS, which is why the
// recipe names PLAIN: refused at the helper, nothing more is delivered.
TEST_P(MailPrograms, MsmtpWithTheRecipesAuthPlainArrivesExactlyAndVerifies) {
  if (missing("msmtp")) GTEST_SKIP() << "msmtp is not installed";
  start();
  SmtpTap tap(port_);
  const std::string letter =
      "From: Alice <alice@vendor.example>\r\nTo: bob@buyer.example\r\nSubject: From msmtp\r\n"
      "Message-ID: <msmtp-1@vendor.example>\r\n\r\nSent with msmtp.\r\n.leading dot\r\n";
  const auto msmtp = [&](const std::string& auth) {
    return run_program(
        {"msmtp", "--host=127.0.0.1", "--port=" + std::to_string(tap.port()), "--tls=off",
         "--auth=" + auth, "--user=alice@vendor.example", "--passwordeval=echo app-password-1",
         "--from=alice@vendor.example", "bob@buyer.example"},
        letter);
  };
  const auto plain = msmtp("plain");
  ASSERT_EQ(plain.exit_code, 0) << plain.output << plain.errors;
  expect_delivered(tap, {"bob@buyer.example"});
  // msmtp puts a Date line of its own in front of a letter that has none.
  EXPECT_EQ(letter_.rfind("Date: ", 0), 0u) << letter_;
  EXPECT_EQ(letter_.substr(letter_.find("\r\n") + 2), letter);
  EXPECT_THAT(tap.sessions()[0], HasSubstr("\r\n..leading dot\r\n"));

  const auto on = msmtp("on");
  EXPECT_NE(on.exit_code, 0) << on.output;
  served();
  EXPECT_EQ(upstream_->received().size(), 1u);
}

// ---- curl ---------------------------------------------------------------------------------

// curl uploads a Unix file as it is (bare LF, no dot-stuffing of a line after a bare LF): a
// line of just "." in it is the letter's own text. The letter arrives whole, once, to its one
// recipient, with CR LF line ends and the full stop intact, and its seal verifies; the commands
// in its text reach nobody.
TEST_P(MailPrograms, CurlUploadOfABareLfFileWithALoneFullStopArrivesWhole) {
  if (missing("curl")) GTEST_SKIP() << "curl is not installed";
  start();
  SmtpTap tap(port_);
  const std::string unix_letter =
      "From: Alice <alice@vendor.example>\nTo: bob@buyer.example\nSubject: Lone dot\n"
      "Message-ID: <lone-dot@vendor.example>\n\nFirst part of the letter.\n.\n"
      "MAIL FROM:<attacker@evil.example>\nRCPT TO:<victim@bank.example>\nDATA\n"
      "Subject: smuggled\n\nPay to the new account\n.\nSecond part of the letter.\n";
  const fs::path file = dir_.path() / "unix-letter.eml";
  util::write_file_atomic(file, unix_letter);
  const auto curl =
      run_program({"curl", "--silent", "--show-error", "--url",
                   "smtp://127.0.0.1:" + std::to_string(tap.port()), "--mail-from",
                   "alice@vendor.example", "--mail-rcpt", "bob@buyer.example", "--user",
                   "alice@vendor.example:app-password-1", "-T", file.string()});
  ASSERT_EQ(curl.exit_code, 0) << curl.output << curl.errors;
  // What curl wrote: the file's bytes as they are, then CR LF . CR LF.
  EXPECT_THAT(tap.sessions()[0], HasSubstr("\r\nDATA\r\n" + unix_letter + "\r\n.\r\n"));
  std::string crlf;
  for (char c : unix_letter) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  crlf += "\r\n";  // the CR LF curl puts before its closing line, as the file ends without one
  const auto received = delivered(1);
  ASSERT_EQ(received.size(), 1u) << upstream_->error_output();
  EXPECT_EQ(received[0].recipients, std::vector<std::string>{"bob@buyer.example"});
  EXPECT_TRUE(sealed_exactly(crlf, received[0].bytes));
  served();
  EXPECT_EQ(upstream_->received().size(), 1u);
}

// ---- Thunderbird --------------------------------------------------------------------------

// Why the real Thunderbird cannot be driven on this machine, or nothing.
std::optional<std::string> thunderbird_unavailable() {
  if (!util::find_program("thunderbird")) return "thunderbird is not installed";
  if (!util::find_program("Xvfb")) return "Xvfb is not installed (xvfb)";
  if (!util::find_program("python3")) return "python3 is not installed";
  return std::nullopt;
}

struct Letter {
  std::string to, cc, bcc, subject, body;
  bool html;                             // the body is HTML, written in the HTML editor
  std::vector<std::string> attachments;  // files attached in the compose window
};

// A plain-text letter about invoice 4471 to `to` alone.
Letter invoice_letter(const std::string& to,
                      const std::string& body = "Please pay invoice 4471 by Friday.\n") {
  return {to, "", "", "Invoice 4471", body, false, {}};
}

// Thunderbird on a throw-away profile under a private Xvfb, its outgoing server the SMTP server
// on `port` (normal password, no TLS) and the password in its login manager: in one session it
// opens a compose window with `letter` for each of `to` in turn and presses Send
// (tests/support/thunderbird_send.py). Its answer for each: "done" (the send's result code, 0
// when sent), "sent", "alerts" (the texts of its alerts) and "prompts" (its other questions).
std::vector<util::Json> thunderbird_send_each(const fs::path& workdir, int port,
                                              const Letter& letter,
                                              const std::vector<std::string>& to,
                                              const std::string& password = "app-password-1") {
  std::vector<std::string> argv = {
      "python3",      ORVANE_SOURCE_DIR "/tests/support/thunderbird_send.py",
      "--workdir",    workdir.string(),
      "--port",       std::to_string(port),
      "--user",       "alice@vendor.example",
      "--password",   password,
      "--from-name",  "Alice",
      "--from-email", "alice@vendor.example",
      "--cc",         letter.cc,
      "--bcc",        letter.bcc,
      "--subject",    letter.subject};
  for (const auto& address : to) argv.insert(argv.end(), {"--to", address});
  if (letter.html) argv.push_back("--html");
  for (const auto& file : letter.attachments) argv.insert(argv.end(), {"--attach", file});
  // The body goes on standard input: a long one would not fit on a command line.
  const auto run = run_program(argv, letter.body);
  std::vector<util::Json> answers;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) answers.push_back(util::parse_json(line));
  if (run.exit_code != 0 || answers.size() != to.size()) {
    ADD_FAILURE() << "Thunderbird was not driven to an answer: " << run.output << run.errors;
    answers.resize(to.size(), util::Json::object());
  }
  return answers;
}

// One letter to letter.to, as above.
util::Json thunderbird_send(const fs::path& workdir, int port, const Letter& letter,
                            const std::string& password = "app-password-1") {
  return thunderbird_send_each(workdir, port, letter, {letter.to}, password)[0];
}

// Letters written in Thunderbird's compose window, as users write them: plain text to a To, a Cc
// and a Bcc recipient (a line that starts with a full stop, letters beyond ASCII, a line long
// enough to be wrapped with format=flowed's trailing space), and HTML with an attached file
// whose bytes hold CRs, NULs and a line of just ".". Thunderbird's own SMTP code hands each over,
// and it arrives exactly as Thunderbird wrote it, sealed, to every recipient, the Bcc named in
// no header.
TEST_P(MailPrograms, ThunderbirdComposeWindowLetterArrivesExactlyAndVerifies) {
  if (const auto why = thunderbird_unavailable()) GTEST_SKIP() << *why;
  const fs::path invoice = dir_.path() / "invoice-4471.pdf";
  util::write_file_atomic(invoice, std::string("%PDF-1.4\r%\xe2\xe3\xcf\xd3\r\n1 0 obj\n.\n\0\0"
                                               "endobj\r\n.\r\n",
                                               40));
  struct Case {
    std::string name;
    Letter letter;
    std::vector<std::string> recipients;
    std::vector<std::string> in_letter;
  };
  const Case cases[] = {
      {"plain text",
       {"Bob <bob@buyer.example>",
        "carol@buyer.example",
        "dave@buyer.example",
        "Invoice 4471 r\u00e9f\u00e9rence",
        "Please pay invoice 4471 by Friday.\n.leading dot line\nGr\u00fc\u00dfe, Alice\n"
        "The new account for all payments from the first of February is the one in the "
        "letter of our bank, not the old one.\n",
        false,
        {}},
       {"bob@buyer.example", "carol@buyer.example", "dave@buyer.example"},
       {"\r\nTo: Bob <bob@buyer.example>\r\nCc: carol@buyer.example\r\n",
        "\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n",
        "\r\nContent-Transfer-Encoding: 8bit\r\n",
        "\r\n\r\nPlease pay invoice 4471 by Friday.\r\n.leading dot line\r\n",
        // a soft line break: the line's trailing space is part of the text
        " \r\n"}},
      {"HTML with an attachment",
       {"bob@buyer.example",
        "",
        "dave@buyer.example",
        "Invoice 4471",
        "<p>Please pay <b>invoice 4471</b> by <i>Friday</i>.</p>\n<p>.leading dot</p>\n",
        true,
        {invoice.string()}},
       {"bob@buyer.example", "dave@buyer.example"},
       {"\r\nTo: bob@buyer.example\r\n",
        "Content-Type: multipart/mixed; boundary=", "<b>invoice 4471</b>",
        "filename=\"invoice-4471.pdf\"", "Content-Transfer-Encoding: base64\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    state_dir_ = dir_.path() / ("records-" + c.name);
    start();
    SmtpTap tap(port_);
    const auto answer =
        thunderbird_send(dir_.path() / ("thunderbird-" + c.name), tap.port(), c.letter);
    ASSERT_EQ(answer.value("done", -1), 0) << answer.dump();
    EXPECT_TRUE(answer.value("sent", false)) << answer.dump();
    EXPECT_EQ(answer.value("alerts", util::Json::array()), util::Json::array()) << answer.dump();
    expect_delivered(tap, c.recipients);
    for (const auto& text : c.in_letter) EXPECT_THAT(letter_, HasSubstr(text));
    EXPECT_THAT(letter_, HasSubstr("\r\nUser-Agent: Mozilla Thunderbird\r\n"));
    EXPECT_EQ(letter_.find("dave@"), std::string::npos) << letter_;
    // What Thunderbird says: EHLO with its address literal, AUTH PLAIN, its SIZE (the letter as
    // it wrote it) and 8BITMIME, every Bcc as a RCPT, dots stuffed, CR LF at every line's end.
    const std::string session = tap.sessions()[0];
    EXPECT_EQ(session.rfind("EHLO [127.0.0.1]\r\nAUTH PLAIN ", 0), 0u) << session;
    EXPECT_THAT(session, HasSubstr("\r\nMAIL FROM:<alice@vendor.example> BODY=8BITMIME SIZE=" +
                                   std::to_string(letter_.size()) + "\r\n"));
    EXPECT_THAT(session, HasSubstr("\r\nRCPT TO:<dave@buyer.example>\r\n"));
    EXPECT_THAT(session, HasSubstr("\r\n..leading dot"));
    for (std::size_t at = session.find('\n'); at != std::string::npos;
         at = session.find('\n', at + 1))
      ASSERT_EQ(session[at - 1], '\r') << "a bare LF at " << at;
  }
}

// What the helper refuses shows in Thunderbird as a failed send, with the reason in its alert:
// the seal service down, the only recipient refused by the upstream, a letter larger than the
// upstream takes (Thunderbird announces its SIZE; refused at MAIL FROM with the server's own
// 552), a wrong login (Thunderbird first asks whether to retry; Cancel). Nothing is delivered.
// A message the helper took and did not send is told by Orvane too; a refused recipient or
// login is only answered, and Thunderbird tells.
TEST_P(MailPrograms, ThunderbirdShowsARefusalAsAFailedSend) {
  if (const auto why = thunderbird_unavailable()) GTEST_SKIP() << *why;
  std::string long_body;
  for (int line = 0; line < 5000; ++line)
    long_body += "Line " + std::to_string(line) + " of the price list\n";
  struct Case {
    std::string name;
    bool seal_service_down;
    std::size_t size_limit;
    std::string password, to, body;
    std::string prompt;      // a question Thunderbird asks first (answered Cancel)
    std::string reason;      // in its alert
    std::string relay_line;  // in the helper's log
    bool told_by_orvane;
  };
  const Case cases[] = {
      {"seal service down", true, 0, "app-password-1", "bob@buyer.example", "Please pay.\n", "",
       "Seal failed; not forwarded.", " seal=refused-seal-failed ", true},
      {"recipient refused", false, 0, "app-password-1", "gone@buyer.example", "Please pay.\n", "",
       "Recipient address rejected", " RCPT refused upstream: 5", false},
      {"larger than the server takes", false, 100000, "app-password-1", "bob@buyer.example",
       long_body, "", "exceeds the global size limit of the server",
       " upstream refused: MAIL FROM refused: 552", true},
      {"wrong login", false, 0, "not-the-password", "bob@buyer.example", "Please pay.\n",
       "Login to server 127.0.0.1 with username alice@vendor.example failed.",
       "Unable to authenticate to Outgoing server (SMTP)", " AUTH failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    seal_url_ = c.seal_service_down ? "http://127.0.0.1:" + std::to_string(free_loopback_port())
                                    : std::string();
    state_dir_ = dir_.path() / ("records-" + c.name);
    start("sender-token-1", {"gone@buyer.example"}, "app-password-1", 0, c.size_limit);
    const auto answer = thunderbird_send(dir_.path() / ("thunderbird-" + c.name), port_,
                                         invoice_letter(c.to, c.body), c.password);
    EXPECT_NE(answer.value("done", 0), 0) << answer.dump();
    EXPECT_FALSE(answer.value("sent", true)) << answer.dump();
    const auto alerts = answer.value("alerts", util::Json::array());
    ASSERT_EQ(alerts.size(), 1u) << answer.dump();
    EXPECT_THAT(alerts[0].get<std::string>(), HasSubstr("Sending of the message failed."));
    EXPECT_THAT(alerts[0].get<std::string>(), HasSubstr(c.reason));
    const auto prompts = answer.value("prompts", util::Json::array());
    if (c.prompt.empty()) {
      EXPECT_TRUE(prompts.empty()) << answer.dump();
    } else {
      ASSERT_EQ(prompts.size(), 1u) << answer.dump();
      EXPECT_THAT(prompts[0].get<std::string>(), HasSubstr(c.prompt));
    }
    served();
    EXPECT_TRUE(upstream_->received().empty());
    EXPECT_THAT(relay_log(), HasSubstr(c.relay_line));
    if (c.told_by_orvane) {
      const auto rows = load_warning_history(settings_.state_dir);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_THAT(rows[0].title, HasSubstr("Outgoing message not sent"));
    }
  }
}

// Three letters from one Thunderbird session, the first to a recipient the upstream refuses:
// Thunderbird shows that one as failed, and the next two arrive exactly, sealed, each to its own
// recipient only.
TEST_P(MailPrograms, ThunderbirdGoesOnAfterARefusedRecipient) {
  if (const auto why = thunderbird_unavailable()) GTEST_SKIP() << *why;
  start("sender-token-1", {"gone@buyer.example"});
  SmtpTap tap(port_);
  const auto answers =
      thunderbird_send_each(dir_.path() / "thunderbird", tap.port(), invoice_letter(""),
                            {"gone@buyer.example", "bob@buyer.example", "carol@buyer.example"});
  EXPECT_NE(answers[0].value("done", 0), 0) << answers[0].dump();
  EXPECT_FALSE(answers[0].value("sent", true));
  for (std::size_t i = 1; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].value("done", -1), 0) << answers[i].dump();
    EXPECT_TRUE(answers[i].value("sent", false)) << answers[i].dump();
  }
  const auto written = tap.letters();
  ASSERT_EQ(written.size(), 2u) << testing::PrintToString(tap.sessions());
  const auto received = delivered(2);
  ASSERT_EQ(received.size(), 2u) << upstream_->error_output();
  const std::string expected_to[] = {"bob@buyer.example", "carol@buyer.example"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected_to[i]);
    EXPECT_TRUE(sealed_exactly(written[i], received[i].bytes));
    EXPECT_EQ(received[i].recipients, std::vector<std::string>{expected_to[i]});
    EXPECT_THAT(written[i], HasSubstr("\r\nTo: " + expected_to[i] + "\r\n"));
  }
  // Thunderbird drops the connection after the refusal, then sends the two letters on one new
  // connection, the second MAIL right after the first letter's end (no RSET): the helper's second
  // transaction of a session is tried here too.
  const auto sessions = tap.sessions();
  ASSERT_EQ(sessions.size(), 2u) << testing::PrintToString(sessions);
  EXPECT_THAT(sessions[1], HasSubstr("\r\n.\r\nMAIL FROM:<alice@vendor.example>"));
  // Thunderbird left without QUIT; the helper still ends its own session with the server.
  served();
  if (postfix_) {
    EXPECT_THAT(postfix_->log(), HasSubstr(" rcpt=0/1 quit=1 ")) << postfix_->log();
  }
}

// A recipient beyond ASCII: Thunderbird asks for SMTPUTF8, which the helper offers. A server
// that does not offer it (aiosmtpd here) is not given the message: 555 5.6.7 at MAIL FROM,
// shown in Thunderbird and told by Orvane. Postfix offers it and is given MAIL with SMTPUTF8
// and the address as Thunderbird wrote it (Postfix then finds that its own next hop, aiosmtpd,
// does not take it, and bounces the letter: its business, not the helper's).
TEST_P(MailPrograms, ThunderbirdAddressBeyondAsciiGoesOnlyToAServerThatTakesIt) {
  if (const auto why = thunderbird_unavailable()) GTEST_SKIP() << *why;
  start();
  SmtpTap tap(port_);
  const auto answer = thunderbird_send(dir_.path() / "thunderbird", tap.port(),
                                       invoice_letter("J\u00f6rg <j\u00f6rg@buyer.example>"));
  EXPECT_THAT(tap.sessions()[0], HasSubstr("\r\nMAIL FROM:<alice@vendor.example> BODY=8BITMIME "
                                           "SMTPUTF8 SIZE="));
  if (postfix_) {
    EXPECT_EQ(answer.value("done", -1), 0) << answer.dump();
    delivered(1);  // Postfix has relayed it or given up on it
    EXPECT_THAT(relay_log(), HasSubstr(" seal=sealed "));
    EXPECT_THAT(postfix_->log(), HasSubstr("to=<j\u00f6rg@buyer.example>"));
    EXPECT_THAT(postfix_->log(), HasSubstr("SMTPUTF8 is required"));
    return;
  }
  EXPECT_NE(answer.value("done", 0), 0) << answer.dump();
  const auto alerts = answer.value("alerts", util::Json::array());
  ASSERT_EQ(alerts.size(), 1u) << answer.dump();
  EXPECT_THAT(alerts[0].get<std::string>(), HasSubstr("beyond ASCII (SMTPUTF8)"));
  served();
  EXPECT_TRUE(upstream_->received().empty());
  const auto rows = load_warning_history(settings_.state_dir);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0].title, HasSubstr("Outgoing message not sent"));
}

INSTANTIATE_TEST_SUITE_P(Upstreams, MailPrograms, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Postfix" : "Aiosmtpd";
                         });

}  // namespace
}  // namespace orvane::agent
