// Starts the built orvane-standin (ORVANE_BIN_DIR/orvane-standin) on a free loopback port with
// its own data folder, waits for the base URL it prints, and stops it with SIGTERM.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/util/json_text.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {

// The sender tokens the tests seal with, and the sample addresses they seal mail from: a fresh
// stand-in enrols every one of these tokens for every one of these addresses (the stand-in seals
// only for the addresses and domains a token is enrolled for), unless the test's initial state
// names its own "enrolments".
inline const std::vector<std::string> TEST_SENDER_TOKENS = {"tok-standin", "sender-token-1",
                                                            "e2e-sender-token", "token-a"};
// Addresses, not domains: the stand-in lists an enrolled address for its tokens' keys, so
// unsealed mail from any other address of these domains stays unlisted, as the tests expect.
inline const std::vector<std::string> TEST_SENDER_DOMAINS = {
    "alice@vendor.example", "billing@acme.example", "ar@northwind-parts.example"};

// One entry of state.json's "enrolments": the token (kept as its SHA-256 only) and the
// addresses and "@domain"s it may seal for.
util::Json enrolment(const std::string& token, const std::vector<std::string>& senders);

struct StandinOptions {
  // Data folder (state.json lives here); nothing means a fresh temporary folder.
  std::optional<std::filesystem::path> data_dir = std::nullopt;
  // Written as state.json before the start, when given, with the test enrolments added unless
  // it has "enrolments" of its own. Without it, a data folder that holds no state.json yet
  // starts with the test enrolments alone.
  std::optional<util::Json> initial_state = std::nullopt;
  std::chrono::milliseconds start_timeout{20000};
  // Sends the program's request log (one stderr line per request) to /dev/null instead of our
  // stderr, for runs whose output is a table, not a test log.
  bool quiet = false;
  // Sends the request log to this file instead (ignored when quiet).
  std::optional<std::filesystem::path> log_path = std::nullopt;
};

class StandinProcess {
 public:
  // Throws std::runtime_error when the program cannot be started or prints no URL in time.
  explicit StandinProcess(StandinOptions options = {});
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  const std::string& base_url() const { return base_url_; }  // http://127.0.0.1:<port>
  int port() const { return port_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path state_path() const { return data_dir_ / "state.json"; }

  // state.json as it is now (an empty object when missing), and a whole replacement of it; the
  // server reads it again on every request.
  util::Json read_state() const;
  void write_state(const util::Json& state) const;

  // Has the seal service seal `raw` with the stand-in's test token ("tok-standin") and returns
  // the sealed message; `answer` gets the whole sign answer. Throws std::runtime_error unless
  // the service answered 200.
  std::string seal(const std::string& raw, util::Json* answer = nullptr) const;
  // The same with another sender token.
  std::string seal_as(const std::string& token, const std::string& raw,
                      util::Json* answer = nullptr) const;

  // Adds an enrolment (see `enrolment`) to state.json, or, with `enrolled` false, removes every
  // enrolment of that token.
  void enrol(const std::string& token, const std::vector<std::string>& senders,
             bool enrolled = true) const;

  // SIGTERM, then waits (SIGKILL after 10 s). Returns the exit status, or 128 + the signal
  // number when it ended by a signal. Later calls return the same value.
  int stop();
  bool running() const { return child_ && child_->running(); }

 private:
  std::unique_ptr<TempDir> own_dir_;
  std::filesystem::path data_dir_;
  std::string base_url_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace orvane::agent
