/*
 * Runs a Python SMTP server as a child process and reads back what it accepted. The constructor
 * turns the options into command-line arguments and waits for a first output line that carries the
 * port. After that the two sides share only the temp folder: the server leaves an envelope and a
 * message file per mail, which received() reads afresh on each call, and its stderr goes to a file
 * there.
 */
#include "support/smtp_upstream.hpp"

#include <stdexcept>

#include "agent/util/files.hpp"
#include "agent/util/json_text.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;

namespace {

// Debian's interpreter, where python3-aiosmtpd lives; a python3 earlier on PATH (pyenv, venv)
// would not see it.
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::string_view kBanner = "PORT ";

const char* auth_name(SmtpAuthMode mode) {
  switch (mode) {
    case SmtpAuthMode::none:
      return "none";
    case SmtpAuthMode::required:
      return "required";
    case SmtpAuthMode::refuse:
      return "refuse";
  }
  return "none";
}

}  // namespace

// mail_dir_ is built from dir_, so dir_ has to stay declared before it.
SmtpUpstream::SmtpUpstream(SmtpUpstreamOptions options) : mail_dir_(dir_.path() / "mail") {
  fs::create_directories(mail_dir_);
  const std::string script = (fs::path(ORVANE_TEST_FIXTURES) / "smtp" / "upstream.py").string();
  std::vector<std::string> args = {
      kPython,  script,       "--dir",      mail_dir_.string(), "--auth", auth_name(options.auth),
      "--user", options.user, "--password", options.password};
  if (options.tls) {
    args.insert(args.end(), {"--cert", options.tls->cert_file.string(), "--key",
                             options.tls->key_file.string()});
  }
  for (const auto& rcpt : options.refuse_recipients)
    args.insert(args.end(), {"--refuse-rcpt", rcpt});
  if (!options.oauth_introspection_url.empty()) {
    args.insert(args.end(), {"--introspect", options.oauth_introspection_url});
  }
  // A limit of 0 leaves the argument out, so the script's own default holds.
  if (options.size_limit > 0)
    args.insert(args.end(), {"--size-limit", std::to_string(options.size_limit)});
  if (options.drop_session_after > 0)
    args.insert(args.end(), {"--drop-after", std::to_string(options.drop_session_after)});
  ChildOptions child_options;
  // Stderr goes to a file so that it can be quoted when the start fails, and still be read after
  // the child has ended.
  child_options.stderr_path = (dir_.path() / "stderr.txt").string();
  child_options.stdin_null = true;
  child_ = std::make_unique<ChildProcess>(args, child_options);

  std::string line;
  try {
    line = child_->first_line(options.start_timeout, "the upstream SMTP server");
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string(error.what()) + ": " + error_output());
  }
  if (line.rfind(kBanner, 0) != 0) {
    // A constructor that throws does not run its own class's destructor, so the child is stopped
    // here.
    stop();
    throw std::runtime_error("unexpected first line from the upstream SMTP server: " + line);
  }
  // "PORT 2525" gives 2525: the prefix is five characters long, its space included.
  port_ = std::stoi(line.substr(kBanner.size()));
}

SmtpUpstream::~SmtpUpstream() { stop(); }

std::vector<ReceivedMessage> SmtpUpstream::received() const {
  std::vector<ReceivedMessage> messages;
  // The server numbers its messages from 1 and writes the envelope last.
  for (int n = 1;; ++n) {
    const auto envelope_text = util::read_file_if_exists(mail_dir_ / (std::to_string(n) + ".json"));
    // The first missing envelope ends the list. A message whose bytes are written but whose
    // envelope is not yet there is left for a later call, so the .eml read below can count on its
    // file.
    if (!envelope_text) break;
    const util::Json envelope = util::parse_json(*envelope_text);
    ReceivedMessage message;
    message.mail_from = envelope.at("mail_from").get<std::string>();
    message.recipients = envelope.at("rcpt_tos").get<std::vector<std::string>>();
    // Without a login the field is not a string, and auth_user stays empty instead of becoming "".
    if (envelope.at("auth_user").is_string())
      message.auth_user = envelope.at("auth_user").get<std::string>();
    message.tls = envelope.at("tls").get<bool>();
    message.session = envelope.at("session").get<int>();
    message.bytes = util::read_file(mail_dir_ / (std::to_string(n) + ".eml"));
    messages.push_back(std::move(message));
  }
  return messages;
}

std::string SmtpUpstream::error_output() const {
  return util::read_file_if_exists(dir_.path() / "stderr.txt").value_or("");
}

// -1 stands for no child to stop.
int SmtpUpstream::stop() { return child_ ? child_->stop() : -1; }

}  // namespace orvane::agent
