// The state and settings files a crash, a full disk, another program or a person may have left
// damaged, read by the code that reads them. The first byte picks the file, the rest is its
// content:
//   0: the settings file (load_config)        1: seen.json (SeenStore)
//   2: the warning history                     3: pilot-metrics.json
//   4: the vault's settings                    5: the vault's index
//   6: the activity log
// Each then takes the write that follows a read in real use, and the target checks that the
// write was not lost and that a refused read left the file as it was.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "agent/autoseal/activity.hpp"
#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/files.hpp"
#include "agent/vault/records_vault.hpp"
#include "agent/vault/vault_policy.hpp"
#include "agent/watch/notify.hpp"
#include "agent/watch/seen.hpp"
#include "fuzz/support.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using agent::util::Json;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

std::string read_back(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the settings could name a state folder of their own. Loading writes the secret store
// of that folder (moving an old token there), so such inputs would let the fuzzer write files
// anywhere on the machine; they are passed over. An escaped underscore could spell the key too.
bool names_a_folder(std::string_view content) {
  if (content.find("_dir") != std::string_view::npos) return true;
  for (std::size_t at = content.find("\\u"); at != std::string_view::npos;
       at = content.find("\\u", at + 1))
    if (content.size() >= at + 6 && content[at + 2] == '0' && content[at + 3] == '0' &&
        content[at + 4] == '5' && (content[at + 5] == 'f' || content[at + 5] == 'F'))
      return true;
  return false;
}

void settings_file(std::string_view content) {
  if (names_a_folder(content)) return;
  const fs::path dir = fuzz::fresh_dir("settings");
  const fs::path path = dir / "config.json";
  fuzz::write_file(path, content);
  try {
    agent::AgentConfig config = agent::load_config(path);
    (void)agent::config_to_json(config).dump();
  } catch (const agent::ConfigError&) {
    require(read_back(path) == content, "a refused settings file was changed");
  } catch (const std::invalid_argument&) {
    require(read_back(path) == content, "a refused settings file was changed");
  } catch (const agent::SecretOsError&) {
    // No secret store on the fuzzing machine for a token the file still holds in clear.
  }
}

void seen_file(std::string_view content) {
  const fs::path path = fuzz::fresh_dir("seen") / "seen.json";
  fuzz::write_file(path, content);
  agent::SeenStore seen(path);
  (void)seen.cursor("imap:host:user:INBOX");
  (void)seen.attempts("imap:host:user:INBOX:7");
  seen.mark_done("fuzz:key", "fuzz:cursor", "42");
  (void)seen.note_attempt("fuzz:retry");
  const agent::SeenStore again(path);
  require(again.has("fuzz:key") && again.cursor("fuzz:cursor") == "42",
          "a handled message not kept in seen.json");
}

void history_file(std::string_view content) {
  const fs::path dir = fuzz::fresh_dir("history");
  fuzz::write_file(dir / agent::HISTORY_NAME, content);
  (void)agent::load_warning_history(dir);
  (void)agent::warned_about(dir, "fuzz:key");
  (void)agent::append_warning_history(dir, "Fuzz warning", "body", agent::util::system_clock(),
                                      "fuzz:key");
  const auto rows = agent::load_warning_history(dir);
  require(!rows.empty() && rows.front().title == "Fuzz warning", "a warning lost from the history");
  require(agent::warned_about(dir, "fuzz:key"), "a warned message not found in the history");
}

void metrics_file(std::string_view content) {
  const fs::path dir = fuzz::fresh_dir("metrics");
  fuzz::write_file(agent::metrics_path(dir), content);
  (void)agent::weekly_health(agent::load_metrics(dir));
  const agent::PilotMetrics counted = agent::record_metric(dir, "seal_attempt");
  require(counted.to_json() == agent::load_metrics(dir).to_json(),
          "pilot metrics read back differ from those written");
}

// A vault made once per process (its keys are slow to derive by design), copied for each run.
const fs::path& vault_template() {
  static const fs::path dir = [] {
    const fs::path made = fuzz::fresh_dir("vault-template");
    agent::RecordsVault(made).create();
    return made;
  }();
  return dir;
}

constexpr std::string_view kMoneyMail =
    "From: billing@vendor.example\r\nSubject: New bank details\r\nMessage-ID: <1@v.example>\r\n"
    "\r\nPlease pay $1,200.00 to account 000123456789, routing 021000021.\r\n";

void vault_file(bool index, std::string_view content) {
  const fs::path dir = fuzz::fresh_dir("vault");
  fs::copy(vault_template(), dir, fs::copy_options::recursive);
  agent::RecordsVault vault(dir);
  fuzz::write_file(index ? vault.index_path() : vault.settings_path(), content);
  try {
    (void)vault.storage_status();
    if (!vault.is_enabled()) return;
    const Json sealed = {{"integrity_ok", true}};
    const auto row = vault.ingest(kMoneyMail, agent::should_file(kMoneyMail, sealed));
    (void)vault.take_repair_notice();
    if (row) {
      const Json rows = vault.load_index();
      require(rows.is_array() && !rows.empty() && rows.back() == *row,
              "a filed record missing from the index");
    }
    (void)vault.export_zip(dir / "export.zip");
  } catch (const agent::VaultError&) {
  } catch (const agent::VaultRecordError&) {
  } catch (const agent::util::JsonTextError&) {
  }
}

void activity_file(std::string_view content) {
  const fs::path dir = fuzz::fresh_dir("activity");
  fuzz::write_file(agent::activity_path(dir), content);
  // A line that is not JSON is reported as such (JsonTextError); appending must work either way.
  try {
    (void)agent::read_activity(dir);
  } catch (const agent::util::JsonTextError&) {
  }
  agent::append_activity(dir, Json{{"event", "fuzz"}});
  const std::string log = read_back(agent::activity_path(dir));
  require(log.size() > content.size() && log.compare(0, content.size(), content) == 0,
          "the activity log's earlier lines changed by an append");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view content = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      settings_file(content);
      break;
    case 1:
      seen_file(content);
      break;
    case 2:
      history_file(content);
      break;
    case 3:
      metrics_file(content);
      break;
    case 4:
      vault_file(false, content);
      break;
    case 5:
      vault_file(true, content);
      break;
    default:
      activity_file(content);
      break;
  }
  return 0;
}
