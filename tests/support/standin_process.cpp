#include "support/standin_process.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "agent/settings/config.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/files.hpp"
#include "agent/util/http.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBanner = "listening on ";

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  // EVP_Digest sets size to 32 for SHA-256, so just that part of the larger buffer is encoded, as
  // 64 hex characters.
  return util::hex_encode(std::string(reinterpret_cast<const char*>(digest), size));
}

util::Json test_enrolments() {
  util::Json out = util::Json::array();
  for (const std::string& token : TEST_SENDER_TOKENS)
    out.push_back(enrolment(token, TEST_SENDER_DOMAINS));
  return out;
}

}  // namespace

util::Json enrolment(const std::string& token, const std::vector<std::string>& senders) {
  return util::Json{{"token_sha256", sha256_hex(token)}, {"senders", senders}};
}

StandinProcess::StandinProcess(StandinOptions options) {
  if (options.data_dir) {
    data_dir_ = *options.data_dir;
  } else {
    own_dir_ = std::make_unique<TempDir>();
    data_dir_ = own_dir_->path() / "standin";
  }
  fs::create_directories(data_dir_);
  // A data folder used before keeps its state as it is.
  if (options.initial_state || !fs::exists(state_path())) {
    util::Json state = options.initial_state.value_or(util::Json::object());
    // An "enrolments" key of the test's own is kept even when its list is empty, which lets a test
    // start with no sender enrolled.
    if (state.is_object() && !state.contains("enrolments")) state["enrolments"] = test_enrolments();
    write_state(state);
  }

  const std::string program = (fs::path(ORVANE_BIN_DIR) / "orvane-standin").string();
  ChildOptions child_options;
  if (options.quiet) {
    child_options.stderr_path = "/dev/null";
  } else if (options.log_path) {
    child_options.stderr_path = options.log_path->string();
  }
  // Port 0 lets the system pick a free port, so the real one is known only once the child has
  // printed it.
  child_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{program, "--port", "0", "--data", data_dir_.string()},
      child_options);

  // The first line on stdout names the base URL; anything else means the start failed.
  const std::string line = child_->first_line(options.start_timeout, "orvane-standin");
  const std::size_t at = line.find(kBanner);
  if (at == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child is stopped here.
    stop();
    throw std::runtime_error("unexpected first line from orvane-standin: " + line);
  }
  base_url_ = line.substr(at + kBanner.size());
  port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
}

// Stopping here ends the child before the members go, own_dir_ with its data folder among them.
StandinProcess::~StandinProcess() { stop(); }

std::string StandinProcess::seal(const std::string& raw, util::Json* answer) const {
  return seal_as("tok-standin", raw, answer);
}

void StandinProcess::enrol(const std::string& token, const std::vector<std::string>& senders,
                           bool enrolled) const {
  util::Json state = read_state();
  util::Json& list = state["enrolments"];
  // A missing list reads as null here and becomes an empty one, so both branches below can rely on
  // an array.
  if (!list.is_array()) list = util::Json::array();
  if (enrolled) {
    list.push_back(enrolment(token, senders));
  } else {
    const std::string digest = sha256_hex(token);
    util::Json kept = util::Json::array();
    for (const util::Json& entry : list) {
      // Entries that are not objects are kept as they are; calling value() on them would throw.
      if (!entry.is_object() || entry.value("token_sha256", "") != digest) kept.push_back(entry);
    }
    list = std::move(kept);
  }
  write_state(state);
}

std::string StandinProcess::seal_as(const std::string& token, const std::string& raw,
                                    util::Json* answer) const {
  util::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/v1/email/sign";
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + token},
                     {"X-Orvane-Ack", ACK_VERSION}};
  request.body = util::dump_line(util::Json{{"eml_base64", util::base64_encode(raw)}});
  const util::HttpResponse response = util::http_request(request);
  if (response.status != 200)
    throw std::runtime_error("the stand-in did not seal: HTTP " + std::to_string(response.status) +
                             " " + response.body);
  const util::Json signed_answer = util::parse_json(response.body);
  if (answer != nullptr) *answer = signed_answer;
  return util::base64_decode(signed_answer.at("eml_base64").get<std::string>());
}

util::Json StandinProcess::read_state() const {
  const auto text = util::read_file_if_exists(state_path());
  return text ? util::parse_json(*text) : util::Json::object();
}

void StandinProcess::write_state(const util::Json& state) const {
  util::WriteOptions options;
  options.owner_only = true;
  util::write_file_atomic(state_path(), util::dump_indented(state) + "\n", options);
}

int StandinProcess::stop() { return child_ ? child_->stop() : -1; }

}  // namespace orvane::agent
