/*
 * Runs a real Postfix out of one private folder, as a relay that takes mail on a loopback port and
 * passes it on to relay_port. The constructor does it in a fixed order: folders and their owner, a
 * free port, the two configuration files, "postfix check", then the master as a child process, and
 * it returns once the SMTP port greets. A failure on the way throws PostfixError, with the end of
 * Postfix's log where there can be one.
 */
#include "support/postfix_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "support/free_port.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The services a relay needs, none chrooted (the private queue has no chroot set up). The
// first field of the smtpd line is where it listens.
std::string master_cf(int port) {
  // The address is part of the service name, so smtpd listens on loopback alone. The postlog
  // service at the end is what writes the maillog_file named in main_cf.
  return "127.0.0.1:" + std::to_string(port) +
         " inet n - n - - smtpd\n"
         "pickup    unix n - n 60   1 pickup\n"
         "cleanup   unix n - n -    0 cleanup\n"
         "qmgr      unix n - n 300  1 qmgr\n"
         "rewrite   unix - - n -    - trivial-rewrite\n"
         "bounce    unix - - n -    0 bounce\n"
         "defer     unix - - n -    0 bounce\n"
         "trace     unix - - n -    0 bounce\n"
         "verify    unix - - n -    1 verify\n"
         "flush     unix n - n 1000? 0 flush\n"
         "proxymap  unix - - n -    - proxymap\n"
         "smtp      unix - - n -    - smtp\n"
         "relay     unix - - n -    - smtp\n"
         "error     unix - - n -    - error\n"
         "retry     unix - - n -    - error\n"
         "discard   unix - - n -    - discard\n"
         "anvil     unix - - n -    1 anvil\n"
         "scache    unix - - n -    1 scache\n"
         "postlog   unix-dgram n - n - 1 postlogd\n";
}

std::string main_cf(const fs::path& dir, int relay_port) {
  // An empty mydestination leaves no domain to deliver locally, so mail goes on to relayhost,
  // whose brackets turn off the MX lookup. maillog_file_prefixes has to name the folder because
  // Postfix refuses a log file outside the listed prefixes.
  return "compatibility_level = 3.6\n"
         "config_directory = " +
         (dir / "conf").string() +
         "\n"
         "queue_directory = " +
         (dir / "queue").string() +
         "\n"
         "data_directory = " +
         (dir / "data").string() +
         "\n"
         "maillog_file = " +
         (dir / "postfix.log").string() +
         "\n"
         "maillog_file_prefixes = " +
         dir.string() +
         "\n"
         "mail_owner = postfix\n"
         "setgid_group = postdrop\n"
         "myhostname = relay.localhost\n"
         "mydestination =\n"
         "inet_interfaces = 127.0.0.1\n"
         "inet_protocols = ipv4\n"
         "mynetworks = 127.0.0.0/8\n"
         "smtpd_relay_restrictions = permit_mynetworks, reject\n"
         "relayhost = [127.0.0.1]:" +
         std::to_string(relay_port) +
         "\n"
         "smtp_dns_support_level = disabled\n"
         "smtp_tls_security_level = none\n"
         "smtpd_tls_security_level = none\n"
         "alias_maps =\n"
         "alias_database =\n"
         "local_recipient_maps =\n"
         "biff = no\n";
}

// Whether something on the port greets with 220 within the connection's time limit.
bool greets(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Without this limit, a peer that accepts the connection but says nothing would block recv, and
  // with it the constructor's wait loop.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // The length check also covers a closed connection (0) and a timeout (-1).
    ok = n >= 3 && std::string(buffer, 3) == "220";
    // Ends the SMTP session politely; "sizeof quit - 1" leaves out the closing NUL, and
    // MSG_NOSIGNAL keeps a peer that has already hung up from raising SIGPIPE.
    static const char quit[] = "QUIT\r\n";
    (void)::send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
  }
  ::close(fd);
  return ok;
}

std::string log_tail(const fs::path& file) {
  const auto text = util::read_file_tail(file, 2000);
  return text ? *text : std::string("(no log)");
}

}  // namespace

bool PostfixRelay::available() {
  return ::geteuid() == 0 && fs::exists(POSTFIX_BINARY) && fs::exists(MASTER_BINARY);
}

PostfixRelay::PostfixRelay(const fs::path& dir, int relay_port) : dir_(dir) {
  if (!available()) throw PostfixError("Postfix is not installed, or this is not root");
  const fs::path conf = dir_ / "conf";
  fs::create_directories(conf);
  fs::create_directories(dir_ / "queue");
  fs::create_directories(dir_ / "data");
  // Postfix's daemons drop to its own account: they must reach the folder, and own the data.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Without such an account the folder's owner is left as it is.
  if (const passwd* account = ::getpwnam("postfix"))
    (void)::chown((dir_ / "data").c_str(), account->pw_uid, account->pw_gid);
  // Chosen before the files are written, because master.cf must name it. free_loopback_port has
  // released it again, so it is unheld until the master binds it.
  port_ = free_loopback_port();
  util::write_file_atomic(conf / "main.cf", main_cf(dir_, relay_port));
  util::write_file_atomic(conf / "master.cf", master_cf(port_));
  // The queue's folders and their owners, as "postfix start" makes them before the master.
  util::ProcessOptions run;
  run.time_limit = std::chrono::seconds(60);
  run.capture_output = true;
  const util::ProcessResult check =
      util::run_process({POSTFIX_BINARY, "-c", conf.string(), "check"}, run);
  if (check.exit_code != 0)
    throw PostfixError("postfix check failed: " + check.output + check.errors + "\n" +
                       log_tail(log_file()));
  ChildOptions options;
  options.stderr_path = (dir_ / "master.err").string();
  options.stdin_null = true;
  // With -d the master keeps its stderr instead of sending it to /dev/null, so its messages reach
  // master.err.
  master_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{MASTER_BINARY, "-d", "-c", conf.string()}, options);
  // The master binds its listener as it starts; nothing tells when, so the port is tried until
  // it greets (the deadline only guards against a master that never comes up).
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!greets(port_)) {
    // Checked after each failed try: a master that has died ends the wait at once, not after 30
    // seconds. One try may itself take up to 5 seconds in recv, so the wait can run somewhat past
    // the deadline.
    if (!master_->running() || std::chrono::steady_clock::now() > deadline)
      throw PostfixError("Postfix did not greet on port " + std::to_string(port_) + "\n" +
                         log_tail(log_file()));
    std::this_thread::sleep_for(20ms);
  }
}

PostfixRelay::~PostfixRelay() {
  // Runs for a fully built relay. When the constructor throws after starting the master, this body
  // is skipped and the unique_ptr alone destroys the ChildProcess.
  if (master_) master_->stop();
}

}  // namespace orvane::agent
