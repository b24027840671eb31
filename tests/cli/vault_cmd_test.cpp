// The command-line vault commands. They are part of the orvane-agent program, not of the
// library, so this test compiles their source in directly.
#include "agent/cli/vault_cmd.cpp"  // NOLINT(bugprone-suspicious-include)

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "agent/util/files.hpp"
#include "agent/vault/records_vault.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

TEST(VaultCommands, CreatePrintsTheRecoveryKeyOnceAndRefusesASecondVault) {
  TempDir dir;
  std::ostringstream out;
  ASSERT_EQ(run_create_vault_command(out, dir.path()), 0) << out.str();
  std::smatch m;
  const std::string text = out.str();
  // regex_match has to cover the whole output, so an extra line or a second copy of the key fails
  // here. Group 1 captures the key as one group of four hex digits plus seven more, each after a
  // space: 32 digits in all.
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("Write this recovery key down\\. We cannot reset it\\.\n\n"
                 "([0-9a-f]{4}(?: [0-9a-f]{4}){7})\n\n"
                 "Export a backup from this computer\\. Recipients never use the vault\\.\n")))
      << text;
  // This object is opened on the same directory after the command has returned, so the vault and
  // its settings have to be found there.
  RecordsVault vault(dir.path());
  EXPECT_TRUE(vault.is_enabled());
  EXPECT_EQ(vault.load_settings().at("per_month"), 50);
  // The key is used exactly as printed, spaces included. The match holds iterators into text,
  // which is why the output was copied to a named string that outlives it.
  EXPECT_NO_THROW(vault.unlock(m[1].str()));

  std::ostringstream again;
  EXPECT_EQ(run_create_vault_command(again, dir.path()), 1);
  // The whole output is compared, so a refused second creation cannot print another key.
  EXPECT_EQ(again.str(), "A vault already exists on this computer\n");
}

// The counts are fed in as the vault reports them (0 first, the total last); nothing here waits,
// so only the record-count lines appear.
TEST(VaultCommands, ProgressLinesComeEveryBatchOfRecordsAndAtTheEnd) {
  struct Case {
    std::size_t total;
    std::string lines;
  };
  // With a batch of 10, a total of 25 reports at 10 and 20 and then at the end. A total of 20 ends
  // on a batch boundary and must not print that line twice. A total of 9 never fills a batch, so
  // even its end stays silent.
  for (const Case& c :
       {Case{
            25,
            "Exported 10 of 25 records.\nExported 20 of 25 records.\nExported 25 of 25 records.\n"},
        Case{20, "Exported 10 of 20 records.\nExported 20 of 20 records.\n"}, Case{9, ""},
        Case{0, ""}}) {
    std::ostringstream err;
    const ExportProgress report = export_progress_printer(err, 10);
    // The bound is inclusive, so a total of 0 still makes one call, with done equal to total, and
    // that call must print nothing. Each call must also return true.
    for (std::size_t done = 0; done <= c.total; ++done) EXPECT_TRUE(report(done, c.total));
    EXPECT_EQ(err.str(), c.lines) << c.total;
  }
}

TEST(VaultCommands, ExportAsksForTheRecoveryKeyOnlyWhenThisComputerCannotOpenTheVault) {
  TempDir dir;
  // The test never creates the "out" directory itself, yet the zip is later expected inside it.
  const std::string dest = (dir.path() / "out" / "records.zip").string();
  {
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(run_export_vault_command(dest, in, out, dir.path()), 1);
    EXPECT_EQ(out.str(),
              "No company records vault on this computer yet. Save this company inbox, then choose "
              "the optional "
              "vault. Recipients never use it.\n");
  }
  // The key is declared outside the block because the vault object is destroyed at the block's
  // end, before the command opens the same directory, while the key is needed again for the typed
  // cases below.
  std::string key;
  {
    RecordsVault vault(dir.path());
    key = vault.create();
    FilingDecision d;
    d.file = true;
    d.reasons = {"money_or_account"};
    ASSERT_TRUE(vault.ingest("Subject: Invoice 1\r\n\r\nPlease pay.\r\n", d));
  }
  {
    std::istringstream in("never read\n");
    std::ostringstream out;
    std::ostringstream progress;
    EXPECT_EQ(run_export_vault_command(dest, in, out, dir.path(), &progress), 0) << out.str();
    EXPECT_EQ(out.str(), "Exported company records to that zip. Recipients never use the vault.\n" +
                             std::string(EXPORT_NOT_ENCRYPTED) + "\n");
    EXPECT_EQ(progress.str(), "");  // one record is no long export
    // Position 0 shows that the waiting line was left alone. Reading it would have moved the
    // stream to 11, the ten characters and the newline.
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_TRUE(fs::is_regular_file(dest));
    // The cases below judge success by whether this file exists, so the zip from this export must
    // go first.
    fs::remove(dest);
  }

  // The export above opened the vault without asking. With this file gone the command has to
  // prompt, and the typed key decides the result.
  fs::remove(dir.path() / "records-vault" / "local.secret");
  const std::string prompt = "Enter the recovery key for this vault.\nRecovery key: ";
  struct Case {
    std::string typed;
    int status;
    std::string said;
  };
  // End of input and a line of blanks count alike as no key. The last case shows that blanks and a
  // carriage return around the right key are ignored. It must stay last, because its zip remains
  // on disk and would break the check that a failed case leaves none.
  const Case cases[] = {
      {"", 1, "No recovery key given. Nothing was exported.\n"},
      {"   \n", 1, "No recovery key given. Nothing was exported.\n"},
      {"0000 0000 0000 0000 0000 0000 0000 0000\n", 1,
       "That recovery key does not open this vault\n"},
      {"  " + key + "\r\n", 0,
       "Exported company records to that zip. Recipients never use the vault.\n" +
           std::string(EXPORT_NOT_ENCRYPTED) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::istringstream in(c.typed);
    std::ostringstream out;
    EXPECT_EQ(run_export_vault_command(dest, in, out, dir.path()), c.status);
    EXPECT_EQ(out.str(), prompt + c.said);
    EXPECT_EQ(fs::exists(dest), c.status == 0);
  }
}

// A damaged journal and a damaged record: the command tells the repair once, exports the rest,
// names the record it left out, and says the zip is not encrypted.
TEST(VaultCommands, ExportTellsTheRepairAndNamesTheRecordLeftOut) {
  TempDir dir;
  const fs::path root = dir.path() / "records-vault";
  std::vector<std::string> ids;
  {
    // The vault object is gone before the files beneath it are altered, so the damage is met by
    // the vault that the command opens afterwards.
    RecordsVault vault(dir.path());
    vault.create();
    FilingDecision d;
    d.file = true;
    d.reasons = {"money_or_account"};
    for (int i = 1; i <= 3; ++i) {
      const std::string raw = "Subject: Invoice " + std::to_string(i) + "\r\n\r\nPlease pay.\r\n";
      ids.push_back(vault.ingest(raw, d)->at("id").get<std::string>());
    }
  }
  util::write_file_atomic(root / "index.journal", "");
  std::string blob = util::read_file(root / "blobs" / (ids[0] + ".bin"));
  // Flipping the lowest bit always changes the byte but keeps the file's length, so the damage
  // shows only in the content.
  blob[blob.size() / 2] ^= 0x01;
  util::write_file_atomic(root / "blobs" / (ids[0] + ".bin"), blob);

  const std::string dest = (dir.path() / "records.zip").string();
  // The directory is not reset between runs, so the second run meets the index as the first one
  // left it. Both return 1 although a zip is written: here that status means a record was left
  // out, not that the export produced nothing.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::istringstream in;
    std::ostringstream out;
    EXPECT_EQ(run_export_vault_command(dest, in, out, dir.path()), 1);
    const std::string said = out.str();
    // The journal is told on the first run only; the damaged record is named by both.
    EXPECT_EQ(said.find("index journal was damaged") != std::string::npos, run == 0) << said;
    // Three records were filed but only two are found again, since the one with the altered blob
    // is not counted. Comparing with run == 0 checks both ways: the sentence must appear in the
    // first run and be absent from the second.
    EXPECT_EQ(
        said.find("2 records the vault's index had lost were found again") != std::string::npos,
        run == 0)
        << said;
    EXPECT_NE(said.find(ids[0]), std::string::npos) << said;
    EXPECT_NE(said.find("the other 2 records"), std::string::npos) << said;
    EXPECT_NE(said.find(EXPORT_NOT_ENCRYPTED), std::string::npos) << said;
    EXPECT_TRUE(fs::is_regular_file(dest));
  }
}

}  // namespace
}  // namespace orvane::agent
