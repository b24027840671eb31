#include "support/postfix_relay.hpp"

#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "support/free_port.hpp"
#include "support/raw_smtp_client.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPostfix = "/usr/sbin/postfix";
constexpr const char* kMaster = "/usr/lib/postfix/sbin/master";
constexpr const char* kSaslPasswd = "/usr/sbin/saslpasswd2";

// The services this instance runs: the one smtpd on `port`, and what queues and relays mail.
// No chroot (the instance's files are in a temp folder).
std::string master_cf(int port) {
  std::ostringstream m;
  m << "127.0.0.1:" << port << " inet n - n - - smtpd\n";
  for (const char* service : {"pickup unix n - n 60 1 pickup",
                              "cleanup unix n - n - 0 cleanup",
                              "qmgr unix n - n 300 1 qmgr",
                              "tlsmgr unix - - n 1000? 1 tlsmgr",
                              "rewrite unix - - n - - trivial-rewrite",
                              "bounce unix - - n - 0 bounce",
                              "defer unix - - n - 0 bounce",
                              "trace unix - - n - 0 bounce",
                              "verify unix - - n - 1 verify",
                              "flush unix n - n 1000? 0 flush",
                              "proxymap unix - - n - - proxymap",
                              "smtp unix - - n - - smtp",
                              "relay unix - - n - - smtp",
                              "showq unix n - n - - showq",
                              "error unix - - n - - error",
                              "retry unix - - n - - error",
                              "discard unix - - n - - discard",
                              "anvil unix - - n - 1 anvil",
                              "scache unix - - n - 1 scache",
                              "postlog unix-dgram n - n - 1 postlogd"})
    m << service << "\n";
  return m.str();
}

void chown_to_postfix(const fs::path& path) {
  if (const passwd* pw = ::getpwnam("postfix"))
    if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
      throw PostfixError("cannot hand " + path.string() + " to the postfix user");
}

util::ProcessResult run(const std::vector<std::string>& argv,
                        const std::optional<std::string>& input = std::nullopt) {
  return util::run_process(argv, {.time_limit = 60s, .capture_output = true, .input = input});
}

}  // namespace

std::optional<std::string> PostfixRelay::unavailable() {
  if (!fs::exists(kPostfix) || !fs::exists(kMaster)) return "Postfix is not installed";
  if (!fs::exists(kSaslPasswd)) return "saslpasswd2 is not installed (sasl2-bin)";
  if (::getpwnam("postfix") == nullptr) return "there is no postfix user";
  if (::geteuid() != 0) return "Postfix's master runs only as root";
  return std::nullopt;
}

PostfixRelay::PostfixRelay(PostfixRelayOptions options) {
  if (const auto why = unavailable()) throw PostfixError(*why);
  port_ = free_loopback_port();
  write_config(options);
  const std::string conf = (dir_.path() / "conf").string();
  // `postfix check` makes the queue folders with Postfix's own owners and modes.
  if (const auto checked = run({kPostfix, "-c", conf, "check"}); checked.exit_code != 0)
    throw PostfixError("postfix check failed: " + checked.errors + log());
  ChildOptions child;
  child.stdin_null = true;
  child.stderr_path = (dir_.path() / "master.err").string();
  master_ =
      std::make_unique<ChildProcess>(std::vector<std::string>{kMaster, "-d", "-c", conf}, child);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    try {
      RawSmtpClient probe(port_);
      if (probe.reply().starts_with("220 ")) return;
    } catch (const std::exception&) {
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw PostfixError("Postfix did not greet on port " + std::to_string(port_) + ": " +
                         util::read_file_if_exists(dir_.path() / "master.err").value_or("") +
                         log());
    }
    std::this_thread::sleep_for(50ms);
  }
}

PostfixRelay::~PostfixRelay() { stop(); }

void PostfixRelay::stop() {
  if (master_) master_->stop();
}

std::string PostfixRelay::log() const {
  return util::read_file_if_exists(dir_.path() / "maillog").value_or("");
}

bool PostfixRelay::wait_until_relayed(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string text = log();
    std::size_t seen = 0;
    for (auto at = text.find(" status="); at != std::string::npos;
         at = text.find(" status=", at + 1))
      ++seen;
    if (seen >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

void PostfixRelay::write_config(const PostfixRelayOptions& options) {
  const fs::path d = dir_.path();
  // Postfix's daemons run as the postfix user and must reach their files in here.
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  for (const char* sub : {"conf", "conf/sasl", "queue", "data"}) fs::create_directories(d / sub);
  chown_to_postfix(d / "data");
  std::ostringstream c;
  c << "compatibility_level = 3.6\n"
    << "queue_directory = " << (d / "queue").string() << "\n"
    << "data_directory = " << (d / "data").string() << "\n"
    << "maillog_file = " << (d / "maillog").string() << "\n"
    << "maillog_file_prefixes = " << d.string() << "\n"
    << "mail_owner = postfix\nsetgid_group = postdrop\n"
    << "inet_interfaces = loopback-only\ninet_protocols = ipv4\n"
    << "myhostname = relay.test\nmyorigin = relay.test\nmydestination =\n"
    << "mynetworks = 127.0.0.0/8\n"
    << "alias_maps =\nalias_database =\nlocal_recipient_maps =\nbiff = no\n"
    << "relayhost = [127.0.0.1]:" << options.next_hop_port
    << "\n"
    // What a company's server adds to a letter from a logged-in client is its Received line;
    // nothing here rewrites the letter itself or converts its 8-bit text.
    << "local_header_rewrite_clients =\nappend_dot_mydomain = no\n"
    << "disable_mime_output_conversion = yes\n"
    << "smtpd_forbid_bare_newline = yes\n";
  if (options.size_limit > 0) c << "message_size_limit = " << options.size_limit << "\n";
  std::string recipient_checks;
  if (!options.refuse_recipients.empty()) {
    recipient_checks = "check_recipient_access inline:{";
    for (const auto& address : options.refuse_recipients) recipient_checks += address + "=REJECT,";
    recipient_checks.back() = '}';
    recipient_checks += ", ";
  }
  if (options.user.empty()) {
    c << "smtpd_relay_restrictions = " << recipient_checks << "permit_mynetworks, reject\n";
  } else {
    c << "smtpd_relay_restrictions = " << recipient_checks << "permit_sasl_authenticated, reject\n"
      << "smtpd_sasl_auth_enable = yes\nsmtpd_sasl_type = cyrus\nsmtpd_sasl_path = smtpd\n";
    // Debian's Postfix reads the Cyrus settings from <config_directory>/sasl/smtpd.conf.
    const fs::path sasldb = d / "sasldb2";
    util::write_file_atomic(d / "conf" / "sasl" / "smtpd.conf",
                            "pwcheck_method: auxprop\nauxprop_plugin: sasldb\n"
                            "mech_list: PLAIN LOGIN\nsasldb_path: " +
                                sasldb.string() + "\n");
    const auto at = options.user.find('@');
    const std::string name = options.user.substr(0, at);
    const std::string realm =
        at == std::string::npos ? std::string("relay.test") : options.user.substr(at + 1);
    const auto made =
        run({kSaslPasswd, "-f", sasldb.string(), "-p", "-c", "-u", realm, name}, options.password);
    if (made.exit_code != 0) throw PostfixError("saslpasswd2 failed: " + made.errors);
    chown_to_postfix(sasldb);
  }
  if (options.tls) {
    c << "smtpd_tls_security_level = may\n"
      << "smtpd_tls_cert_file = " << options.tls->cert_file.string() << "\n"
      << "smtpd_tls_key_file = " << options.tls->key_file.string() << "\n"
      << "smtpd_tls_auth_only = yes\n";
  }
  util::write_file_atomic(d / "conf" / "main.cf", c.str());
  util::write_file_atomic(d / "conf" / "master.cf", master_cf(port_));
}

}  // namespace orvane::agent
