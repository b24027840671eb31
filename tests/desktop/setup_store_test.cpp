// The setup store: Gmail app-password rules, presets, the settings record a setup builds, and
// what a save writes (and leaves alone) in a per-test HOME with file-backed secrets.
#include "desktop/core/setup_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/settings/config.hpp"
#include "agent/settings/enrollment.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using agent::util::Json;

// Sixteen letters, the size of a Gmail app password, and what "abcd efgh ijkl mnop" becomes once
// its spaces are dropped.
constexpr const char* APP_PASSWORD = "abcdefghijklmnop";

TEST(SetupStore, NormalizeSecretDropsEveryKindOfWhiteSpace) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\xA0efgh" would read e and f as part of the escape, and "\xFFbyte" would swallow the b.
  const struct {
    const char* raw;
    const char* normal;
  } cases[] = {
      {"", ""},
      {"abcd efgh ijkl mnop", APP_PASSWORD},
      {" \tabcd\nefgh\r\nijkl\vmnop\f ", APP_PASSWORD},
      {"abcd\xC2\xA0"
       "efgh\xE3\x80\x80ijkl\xE2\x80\xAFmnop",
       APP_PASSWORD},                                         // no-break and ideographic spaces
      {"p\xC3\xA4ss w\xC3\xB6rd", "p\xC3\xA4ssw\xC3\xB6rd"},  // other characters stay
      {"bad\xFF byte",
       "bad\xFF"
       "byte"},  // invalid bytes stay too
  };
  // The raw text is printed on failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(normalize_secret(c.raw), c.normal) << c.raw;
}

TEST(SetupStore, GmailSmtpSecretKeepsOnlyAppPasswordSizedValues) {
  // The SMTP value is normalized first and kept if exactly 16 characters remain; otherwise the
  // normalized mailbox secret is used. "my gmail login" shrinks to 12 characters and gives way.
  // The value with four umlauts is 20 bytes but 16 characters, so it stays. The mailbox secret
  // itself is not measured: "short" passes through.
  const struct {
    const char* mailbox;
    const char* smtp;
    const char* used;
  } cases[] = {
      {"abcd efgh ijkl mnop", "", APP_PASSWORD},
      {"abcd efgh ijkl mnop", "my gmail login", APP_PASSWORD},
      {"abcd efgh ijkl mnop", "qrst uvwx yzab cdef", "qrstuvwxyzabcdef"},
      {"abcd efgh ijkl mnop", "qrstuvwxyzabcde", APP_PASSWORD},    // 15
      {"abcd efgh ijkl mnop", "qrstuvwxyzabcdefg", APP_PASSWORD},  // 17
      // Sixteen characters, more bytes: the length is counted in characters.
      {"abcd efgh ijkl mnop", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4qrstuvwxyzab",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4qrstuvwxyzab"},
      {"short", "", "short"},
  };
  for (const auto& c : cases) EXPECT_EQ(gmail_smtp_secret(c.mailbox, c.smtp), c.used) << c.smtp;
}

TEST(SetupStore, PresetKeysAreTrimmedAndLowerCased) {
  // An empty key selects microsoft as the default, whereas an unknown one throws.
  EXPECT_EQ(preset_for("").key, "microsoft");
  EXPECT_EQ(preset_for(" Gmail ").host, "imap.gmail.com");
  EXPECT_EQ(preset_for("ICLOUD").smtp_host, "smtp.mail.me.com");
  // The custom preset has no host of its own, so the caller has to supply one.
  EXPECT_EQ(preset_for("custom").host, "");
  try {
    preset_for("yahoo");
    // FAIL returns from the test rather than throwing, so it cannot be mistaken for the refusal
    // caught below.
    FAIL() << "an unknown provider must be refused";
  } catch (const SetupError& error) {
    EXPECT_STREQ(error.what(), "Unknown mailbox type. Use microsoft, gmail, icloud, or custom.");
  }
}

TEST(SetupStore, HostFieldMayCarryAPort) {
  // One colon separates host and port. Several colons without brackets mean a bare IPv6 address,
  // so "fe80::1" is all host; an IPv6 address needs brackets to carry a port, and they are removed
  // from the result.
  const struct {
    const char* text;
    const char* host;
    int port;  // 0: none
  } cases[] = {
      {" mail.example.test ", "mail.example.test", 0},
      {"mail.example.test:1993", "mail.example.test", 1993},
      {"127.0.0.1: 143 ", "127.0.0.1", 143},
      {"[::1]:1993", "::1", 1993},
      {"[::1]", "::1", 0},
      {"fe80::1", "fe80::1", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const HostPort got = split_host_port(c.text);
    EXPECT_EQ(got.host, c.host) << c.text;
    // Zero can stand for "no port" here because a written port of 0 is refused, as the next loop
    // checks.
    EXPECT_EQ(got.port.value_or(0), c.port) << c.text;
  }
  // A colon promises a port from 1 to 65535. Nothing after it, a service name, 0, 65536 and a
  // negative number all throw instead of falling back to a default port.
  for (const char* bad : {"mail.example.test:", "mail.example.test:imaps", "mail.example.test:0",
                          "h:65536", "h:-1"}) {
    EXPECT_THROW(split_host_port(bad), SetupError) << bad;
  }
}

TEST(SetupStore, BuildImapConfigFillsFromThePreset) {
  // No options are given, so the host, port, mailbox and TLS setting are filled in, and the
  // address loses its outer spaces.
  const agent::AgentConfig gmail = build_imap_config("gmail", " ap@company.test ");
  ASSERT_TRUE(gmail.imap);
  EXPECT_EQ(gmail.imap->host, "imap.gmail.com");
  EXPECT_EQ(gmail.imap->user, "ap@company.test");
  EXPECT_EQ(gmail.imap->password_env, "ORVANE_IMAP_PASSWORD");
  EXPECT_EQ(gmail.imap->port, 993);
  EXPECT_EQ(gmail.imap->mailbox, "INBOX");
  EXPECT_TRUE(gmail.imap->ssl);
  EXPECT_EQ(gmail.base_url, agent::default_base_url());
  EXPECT_EQ(gmail.poll_seconds, 60);
  // A missing token is left empty in the record and is no error at this stage; the demand for one
  // comes with the save.
  EXPECT_EQ(gmail.token, "");
  // One mailbox source is set up and nothing else: no forwarding, no Graph and no folder source.
  EXPECT_FALSE(gmail.outbound || gmail.graph || gmail.folder);
  EXPECT_TRUE(gmail.expected_senders.empty());

  // Explicit options win over the preset. All trailing slashes are cut from the base address, and
  // a polling interval of 5 seconds is raised to the minimum of 15.
  ImapConfigOptions options;
  options.host = " imap.company.test ";
  options.port = 1993;
  options.base_url = "https://seal.company.test///";
  options.poll_seconds = 5;
  options.token = "tok";
  const agent::AgentConfig custom = build_imap_config("custom", "ap@company.test", options);
  EXPECT_EQ(custom.imap->host, "imap.company.test");
  EXPECT_EQ(custom.imap->port, 1993);
  EXPECT_EQ(custom.base_url, "https://seal.company.test");
  EXPECT_EQ(custom.poll_seconds, 15);
  EXPECT_EQ(custom.token, "tok");

  // Cutting the slashes leaves nothing, and an empty address falls back to the default one.
  options.base_url = "///";
  EXPECT_EQ(build_imap_config("custom", "ap@company.test", options).base_url,
            agent::default_base_url());
}

TEST(SetupStore, BuildImapConfigRefusals) {
  // A host of two spaces counts as missing after trimming. An address that is blank and one that
  // lacks the @ get the same message.
  const struct {
    const char* provider;
    const char* user;
    const char* host;
    const char* message;
  } cases[] = {
      {"custom", "ap@company.test", "  ", "IMAP host is required for a custom mailbox."},
      {"gmail", "ap", "",
       "Enter the full mailbox address, like accounts-payable@yourcompany.example."},
      {"gmail", "  ", "",
       "Enter the full mailbox address, like accounts-payable@yourcompany.example."},
      {"aol", "ap@company.test", "",
       "Unknown mailbox type. Use microsoft, gmail, icloud, or custom."},
  };
  for (const auto& c : cases) {
    ImapConfigOptions options;
    options.host = c.host;
    try {
      build_imap_config(c.provider, c.user, options);
      // ADD_FAILURE records the problem and lets the loop go on, so one accepted case does not
      // hide the others.
      ADD_FAILURE() << "accepted " << c.provider << " " << c.user;
    } catch (const SetupError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// A save in a HOME of the test's own, secrets in files of its state folder.
class PersistMailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = home_.path().string();
    for (const char* name :
         {"ORVANE_API_TOKEN", "ORVANE_IMAP_PASSWORD", "ORVANE_SMTP_PASSWORD", "ORVANE_SEAL_URL"}) {
      // An empty optional unsets the variable. A token or password in the developer's own shell
      // could otherwise satisfy a check that a test expects to fail.
      env_.set(name, std::nullopt);
    }
    env_.set("HOME", root);
    // The settings and state folders are placed apart, so a test can tell whether the settings
    // file or the secrets were written.
    env_.set("XDG_CONFIG_HOME", root + "/config");
    env_.set("XDG_STATE_HOME", root + "/state");
    env_.set("ORVANE_SECRET_BACKEND", "file");
  }

  // A valid save that the tests change one aspect at a time. The spaces in the password and around
  // the token are deliberate: what is stored must come out without them.
  static MailboxSave gmail_save() {
    MailboxSave save;
    save.provider = "gmail";
    save.user = "ap@company.test";
    save.password = "abcd efgh ijkl mnop";
    save.token = " tok-123 ";
    return save;
  }
  fs::path state_dir() const { return home_.path() / "state" / "orvane"; }
  fs::path settings_path() const { return home_.path() / "config" / "orvane" / "agent.json"; }
  // The file is read again on each call, so the result reflects the latest save.
  Json settings() const { return agent::util::parse_json(agent::util::read_file(settings_path())); }
  // Reads the store directly and gives an empty optional for a secret that was not stored.
  std::optional<std::string> secret(const char* name) const {
    return agent::get_secret(name, state_dir());
  }

  // Members are destroyed in reverse order, so env_ goes first, while the folder that HOME points
  // to still exists.
  agent::TempDir home_;
  agent::EnvGuard env_;
};

TEST_F(PersistMailbox, GmailWithAutoSealWritesSecretsThenSettings) {
  MailboxSave save = gmail_save();
  save.auto_seal = true;
  // An empty SMTP user falls back to the mailbox address, as the expected record below shows.
  save.smtp_user = "";
  save.smtp_password = "my gmail login";  // not app-password sized: healed to the mailbox secret
  // Entries may be separated by semicolons or commas. They are lower-cased, a doubled @ is reduced
  // to one, and repeats are dropped, so three entries become two.
  save.expected_senders =
      ExpectedSenders(std::string("Billing@Vendor.test; @@supplier.test, billing@vendor.test"));
  save.desktop_notifications = false;
  EXPECT_EQ(persist_mailbox(save), settings_path());

  EXPECT_EQ(secret("imap.password"), APP_PASSWORD);
  EXPECT_EQ(secret("smtp.password"), APP_PASSWORD);
  EXPECT_EQ(secret("api.token"), "tok-123");
  // The secrets go to the store only, never into this process's environment.
  EXPECT_FALSE(agent::util::get_env("ORVANE_IMAP_PASSWORD"));
  EXPECT_FALSE(agent::util::get_env("ORVANE_SMTP_PASSWORD"));

  const std::string text = agent::util::read_file(settings_path());
  // Searching the raw text catches a secret under any key, even one this test knows nothing about.
  EXPECT_EQ(text.find("abcdefghijklmnop"), std::string::npos);
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  // The whole document is compared, so a key that is added, dropped or renamed fails the test.
  // There is no hold folder here, because the mode is hosted.
  const Json expected = {
      {"base_url", agent::default_base_url()},
      {"ack", agent::ACK_VERSION},
      {"poll_seconds", 60},
      {"desktop_notifications", false},
      {"state_dir", state_dir().string()},
      {"privacy_mode", "hosted"},
      {"imap",
       {{"host", "imap.gmail.com"},
        {"user", "ap@company.test"},
        {"password_env", "ORVANE_IMAP_PASSWORD"},
        {"port", 993},
        {"mailbox", "INBOX"},
        {"ssl", true}}},
      {"outbound",
       {{"enabled", true},
        {"listen_host", "127.0.0.1"},
        {"listen_port", 2525},
        {"smtp_host", "smtp.gmail.com"},
        {"smtp_port", 587},
        {"smtp_user", "ap@company.test"},
        {"password_env", "ORVANE_SMTP_PASSWORD"},
        {"starttls", true}}},
      {"expected_senders", {"billing@vendor.test", "@supplier.test"}},
  };
  EXPECT_EQ(settings(), expected);
}

TEST_F(PersistMailbox, AutoSealOffLeavesTheStoredSmtpSecretAndWritesNoOutbound) {
  // An earlier secret is stored first, so that an unwanted overwrite or deletion would show.
  agent::put_secret("smtp.password", "earlier smtp", state_dir());
  MailboxSave save = gmail_save();
  // This value has the right size for Gmail and would be stored with auto-seal on; it is ignored
  // purely because auto-seal is off.
  save.smtp_password = "qrst uvwx yzab cdef";
  persist_mailbox(save);
  EXPECT_EQ(secret("smtp.password"), "earlier smtp");
  EXPECT_FALSE(settings().contains("outbound"));
  EXPECT_FALSE(agent::util::get_env("ORVANE_SMTP_PASSWORD"));
}

TEST_F(PersistMailbox, SixteenCharacterSmtpValueStaysAndCustomSmtpDetailsAreKept) {
  MailboxSave save = gmail_save();
  save.auto_seal = true;
  // Sixteen characters once the spaces are gone, so the separate SMTP secret is kept instead of
  // the mailbox one.
  save.smtp_password = "qrst uvwx yzab cdef";
  persist_mailbox(save);
  EXPECT_EQ(secret("smtp.password"), "qrstuvwxyzabcdef");

  // Another provider keeps any SMTP value, and an empty one falls back to the mailbox secret.
  save.provider = "custom";
  save.host = "imap.company.test";
  save.smtp_host = " smtp.company.test ";
  save.smtp_port = 465;
  save.smtp_user = " sender@company.test ";
  // Eleven characters without the spaces. Gmail's length rule would replace it, but a custom
  // provider has no such rule; white space is still removed.
  save.smtp_password = "any smtp pass";
  persist_mailbox(save);
  EXPECT_EQ(secret("smtp.password"), "anysmtppass");
  const Json outbound = settings()["outbound"];
  EXPECT_EQ(outbound["smtp_host"], "smtp.company.test");
  EXPECT_EQ(outbound["smtp_port"], 465);
  EXPECT_EQ(outbound["smtp_user"], "sender@company.test");
  // The same save is written again with one field cleared, so the stored value must change from
  // the one just checked to the mailbox secret.
  save.smtp_password = "";
  persist_mailbox(save);
  EXPECT_EQ(secret("smtp.password"), APP_PASSWORD);
}

TEST_F(PersistMailbox, HoldFolderModeGetsTheStateFoldersHoldSubfolder) {
  MailboxSave save = gmail_save();
  // The mode is accepted in any letter case and with an underscore; the file gets the one spelling
  // "hold-folder".
  save.privacy_mode = "Hold_Folder";
  persist_mailbox(save);
  EXPECT_EQ(settings()["privacy_mode"], "hold-folder");
  EXPECT_EQ(settings()["hold_folder"], (state_dir() / "hold").string());
  // The hold folder is what this mode checks, so the watch reads it as a folder source.
  EXPECT_EQ(settings()["folder"]["inbox"], (state_dir() / "hold").string());
  // The save creates the folder too, so the user has somewhere to put messages straight away.
  EXPECT_TRUE(std::filesystem::is_directory(state_dir() / "hold"));
}

// The save with auto-seal on through this SMTP host, as "Other IMAP" of imap.company.test.
MailboxSave custom_auto_seal(MailboxSave save, const char* smtp_host, SmtpHostOrigin origin) {
  // save is a copy, so a caller has to assign the result back to its own record, as the cases
  // below do.
  save.provider = "custom";
  save.host = "imap.company.test";
  save.auto_seal = true;
  save.smtp_host = smtp_host;
  // The origin says how the host got into the field. The ownership check needs it, because the
  // same host can be refused when stored and accepted when typed.
  save.smtp_host_origin = origin;
  return save;
}

TEST_F(PersistMailbox, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one turns a
    // fresh valid save into a faulty one.
    void (*change)(MailboxSave&);
    const char* message;
  };
  const Case cases[] = {
      {"no password", [](MailboxSave& s) { s.password = " \t "; },
       "Mailbox password is required. Gmail needs an app password."},
      {"auto-seal with the token only in the environment",
       [](MailboxSave& s) {
         // Emptying the field leaves the environment as the sole source of a token. That is enough
         // for checking mail, but auto-seal wants the token entered in the save.
         s.token = "";
         s.auto_seal = true;
         agent::util::set_env("ORVANE_API_TOKEN", "env-token");  // put back by the fixture
       },
       "Auto-seal needs a sender API token. Checking mail stays free."},
      {"custom SMTP without a host",
       [](MailboxSave& s) {
         s.provider = "custom";
         s.host = "imap.company.test";
         s.auto_seal = true;
       },
       "Auto-seal needs your real SMTP host so we can forward after sealing."},
      {"custom with another provider's SMTP host left in the field",
       [](MailboxSave& s) { s = custom_auto_seal(s, "SMTP.mail.me.com", SmtpHostOrigin::stored); },
       "Nothing was saved: smtp.mail.me.com is the outgoing server of iCloud, not of this "
       "mailbox, and it would get the mailbox password. Click SMTP host in Settings and enter "
       "the outgoing server of your mail provider."},
      {"gmail with Microsoft's SMTP host it did not type",
       [](MailboxSave& s) {
         s = custom_auto_seal(s, "smtp.office365.com", SmtpHostOrigin::derived);
         // The helper has just set the provider to custom, so gmail must be put back after the
         // call, not before it.
         s.provider = "gmail";
       },
       "Nothing was saved: smtp.office365.com is not the outgoing server of Gmail "
       "(smtp.gmail.com). Click SMTP host in Settings and enter the outgoing server of this "
       "mailbox."},
      {"custom without a host", [](MailboxSave& s) { s.provider = "custom"; },
       "IMAP host is required for a custom mailbox."},
      {"address without @", [](MailboxSave& s) { s.user = "accounts"; },
       "Enter the full mailbox address, like accounts-payable@yourcompany.example."},
      {"a mode that would check nothing", [](MailboxSave& s) { s.privacy_mode = "local"; },
       "\"This computer\" cannot check mail yet: nothing would be checked. Choose Hosted, or "
       "Folder on this "
       "computer to check only the messages you put in the hold folder."},
      {"unknown privacy mode", [](MailboxSave& s) { s.privacy_mode = "cloud"; },
       "Watch mode is hosted, local, or hold-folder"},
  };
  for (const Case& c : cases) {
    // One case sets this variable by hand; clearing it at the top of each round keeps that token
    // from helping the cases after it.
    env_.set("ORVANE_API_TOKEN", std::nullopt);
    MailboxSave save = gmail_save();
    c.change(save);
    try {
      persist_mailbox(save);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
    EXPECT_FALSE(fs::exists(settings_path())) << c.name;
    // The secret files live under this folder, so its absence shows that every check ran before
    // the first secret was written.
    EXPECT_FALSE(fs::exists(state_dir())) << c.name;
    EXPECT_FALSE(agent::util::get_env("ORVANE_IMAP_PASSWORD")) << c.name;
  }

  // No token anywhere: the enrollment message.
  MailboxSave save = gmail_save();
  // A token made of blanks counts as no token at all.
  save.token = "  ";
  // This refusal has a type of its own, so callers can tell a missing enrollment from a mistake in
  // the form.
  EXPECT_THROW(persist_mailbox(save), agent::EnrollmentRequired);
  EXPECT_FALSE(fs::exists(state_dir()));

  // A token from the environment is enough to watch (no auto-seal) and is not copied to the store.
  env_.set("ORVANE_API_TOKEN", " env-token ");
  persist_mailbox(save);
  EXPECT_EQ(secret("imap.password"), APP_PASSWORD);
  // Leaving it out of the store means a later run still depends on the environment for its token.
  EXPECT_FALSE(secret("api.token"));
}

TEST_F(PersistMailbox, SettingsWriteFailureKeepsTheSecretsWrittenBeforeIt) {
  // A settings path whose folder is a file: the secrets go first and stay.
  agent::util::write_file_atomic(home_.path() / "blocked", "x");
  MailboxSave save = gmail_save();
  save.auto_seal = true;
  // The parent of this path is a regular file, so agent.json cannot be created there and the write
  // has to fail.
  save.settings_path = home_.path() / "blocked" / "agent.json";
  // The failure comes from the file system, so its exact type is not fixed here; what matters is
  // that the caller hears of it.
  EXPECT_ANY_THROW(persist_mailbox(save));
  EXPECT_EQ(secret("imap.password"), APP_PASSWORD);
  EXPECT_EQ(secret("smtp.password"), APP_PASSWORD);
  // A failed write to a chosen path does not fall back to the default one.
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST(SetupStore, OtherImapIsOfferedTheSmtpHostOfItsOwnImapHost) {
  // The host is trimmed, loses its port and is lower-cased; then a leading "imap." becomes
  // "smtp.". So " IMAP.Company.Test:1993 " gives "smtp.company.test". Addresses and other names
  // stay as they are, and so does a bare "imap.", which has no domain after it.
  const std::pair<const char*, const char*> cases[] = {
      {"imap.company.test", "smtp.company.test"},
      {" IMAP.Company.Test:1993 ", "smtp.company.test"},
      {"mail.company.test", "mail.company.test"},  // one host for both
      {"127.0.0.1:1993", "127.0.0.1"},
      {"[::1]:1993", "::1"},
      {"imap.", "imap."},
      {"", ""},
  };
  for (const auto& [imap, smtp] : cases) EXPECT_EQ(derived_smtp_host(imap), smtp) << imap;
}

TEST(SetupStore, AnSmtpHostMustBelongToTheMailbox) {
  struct Case {
    const char* provider;
    const char* smtp_host;
    SmtpHostOrigin origin;
    bool accepted;
  };
  // A mailbox may use its own provider's server whatever the origin. Another known provider's
  // server is refused, even with the origin "provider", which can be left over from an earlier
  // choice. A host the user typed is accepted, because that is a decision and not a leftover. For
  // custom, a host of no known provider passes.
  const Case cases[] = {
      {"gmail", "smtp.gmail.com", SmtpHostOrigin::provider, true},
      {"gmail", "smtp.gmail.com", SmtpHostOrigin::stored, true},
      {"gmail", "smtp.mail.me.com", SmtpHostOrigin::stored, false},
      {"gmail", "smtp.relay.test", SmtpHostOrigin::typed, true},
      {"microsoft", "smtp.gmail.com", SmtpHostOrigin::provider, false},
      {"custom", "smtp.company.test", SmtpHostOrigin::derived, true},
      {"custom", "smtp.company.test", SmtpHostOrigin::stored, true},
      {"custom", "smtp.office365.com", SmtpHostOrigin::stored, false},
      {"custom", "smtp.gmail.com", SmtpHostOrigin::derived, false},
      {"custom", "smtp.mail.me.com", SmtpHostOrigin::provider, false},
      // A Microsoft 365 mailbox of the user's own domain set up as "Other IMAP", typed here.
      {"custom", "smtp.office365.com", SmtpHostOrigin::typed, true},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(check_smtp_host_belongs(c.provider, c.smtp_host, c.origin))
          << c.provider << " " << c.smtp_host;
    } else {
      // The type is checked as well, so an unrelated exception does not pass for a refusal.
      EXPECT_THROW(check_smtp_host_belongs(c.provider, c.smtp_host, c.origin), SetupError)
          << c.provider << " " << c.smtp_host;
    }
  }
}

TEST_F(PersistMailbox, PreparedSaveCarriesTheNewSecretsAndWritesNothing) {
  MailboxSave save = gmail_save();
  save.auto_seal = true;
  save.privacy_mode = "hold-folder";
  // Saving has two steps: prepare_mailbox validates and builds everything in memory, and
  // write_mailbox puts it on disk. That leaves room to use the new settings before anything is
  // stored.
  const PreparedSave prepared = prepare_mailbox(save);
  ASSERT_TRUE(prepared.config.imap && prepared.config.outbound);
  // Neither the environment nor the store holds the password at this point, so the prepared record
  // itself must supply it.
  EXPECT_EQ(prepared.config.imap->password(), APP_PASSWORD);
  EXPECT_EQ(prepared.config.outbound->password(), APP_PASSWORD);
  EXPECT_EQ(prepared.config.outbound->smtp_host, "smtp.gmail.com");
  EXPECT_FALSE(fs::exists(settings_path()));
  // The hold folder would lie inside the state folder, so this also shows that preparing does not
  // create it.
  EXPECT_FALSE(fs::exists(state_dir()));
  // Written, the settings file holds no secret and the hold folder is made.
  EXPECT_EQ(write_mailbox(prepared), settings_path());
  EXPECT_EQ(secret("smtp.password"), APP_PASSWORD);
  // The passwords carried in memory must be left out when the record is written as settings.
  EXPECT_EQ(agent::util::read_file(settings_path()).find(APP_PASSWORD), std::string::npos);
  // The path is taken from the prepared record, so the folder created is the very one the settings
  // name.
  EXPECT_TRUE(fs::is_directory(*prepared.config.hold_folder));
}

TEST(SetupStore, AccountHostNameFollowsTheOverride) {
  agent::EnvGuard env;
  // The variable is unset first, so the default is tested even on a machine that has an override.
  env.set("ORVANE_ACCOUNT_URL", std::nullopt);
  EXPECT_EQ(account_host_name(), "account.orvane.example");
  env.set("ORVANE_ACCOUNT_URL", "http://127.0.0.1:8080/");
  // The name is the host alone, without scheme, port or trailing slash.
  EXPECT_EQ(account_host_name(), "127.0.0.1");
  env.set("ORVANE_ACCOUNT_URL", "http://account.elsewhere.test");  // refused: not loopback
  // A refused override falls back to the default name instead of throwing.
  EXPECT_EQ(account_host_name(), "account.orvane.example");
}

}  // namespace
}  // namespace orvane::desktop
