/*
 * Writes a Dovecot configuration into a temp folder, runs the server as a forked child, and lets a
 * test act on its mailboxes. The constructor prepares accounts, certificate and user file, then
 * goes through picking ports, write_config() and start_once() until a real login works. After that
 * there are two ways in: session() and flags() speak IMAP through PlainSession, while deliver(),
 * backdate() and rebuild_uids() change the Maildir files directly, at the path maildir() builds.
 * The log counters read the server's log file instead. pid_ tells whether there is a child to
 * stop, and mail_uid_ and mail_gid_ must be set before anything is written for the mail user.
 */
#include "support/dovecot_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/process.hpp"
#include "support/file_events.hpp"
#include "support/free_port.hpp"

namespace orvane::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Account {
  std::string name;
  unsigned uid;
  unsigned gid;
};

// Copies the fields out, as getpwnam() returns storage that the next lookup may overwrite. An
// empty name marks a missing account, and callers test for that before they fall back to "nobody".
Account account_named(const char* name) {
  const passwd* pw = ::getpwnam(name);
  if (pw == nullptr) return {"", 0, 0};
  return {pw->pw_name, pw->pw_uid, pw->pw_gid};
}

// A group without an entry is given by its number, so gid 1234 becomes "1234".
std::string group_name(unsigned gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// One blocking plain-text IMAP session against the fixture's own server.
class PlainSession {
 public:
  explicit PlainSession(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw DovecotError("socket() failed");
    // Ten seconds for each receive and send: a server that stays silent ends in a DovecotError
    // from get() or send() instead of hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      throw DovecotError("could not connect to Dovecot on port " + std::to_string(port));
    }
  }
  ~PlainSession() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlainSession(const PlainSession&) = delete;
  PlainSession& operator=(const PlainSession&) = delete;

  // One line without its CRLF; a {n} literal at the end is read and appended whole.
  std::string read_line() {
    std::string line = raw_line();
    // For a line such as "* 1 FETCH (BODY[] {5}" the brace opens at 18 and the size is 21, so one
    // character, "5", is taken as the length. Five bytes are then read as they are, line feeds
    // included, and the rest of the line is added. That rest may itself end in a literal, hence
    // the loop.
    while (!line.empty() && line.back() == '}') {
      auto open = line.rfind('{');
      if (open == std::string::npos) break;
      std::size_t n = std::stoul(line.substr(open + 1, line.size() - open - 2));
      line += "\r\n" + read_bytes(n);
      line += raw_line();
    }
    return line;
  }

  // Sends one tagged command and collects the lines up to its tagged answer.
  std::vector<std::string> run(const std::string& command, bool must_succeed = true) {
    // Tags run f1, f2, f3 within a session, so each answer can be matched to its command.
    std::string tag = "f" + std::to_string(++tags_);
    send(tag + " " + command + "\r\n");
    std::vector<std::string> lines;
    for (;;) {
      std::string line = read_line();
      lines.push_back(line);
      // The space belongs to the match: without it, "f1" would also fit a line tagged "f10".
      // Untagged lines before this one stay in the result, and so does the tagged line itself.
      if (line.rfind(tag + " ", 0) == 0) {
        if (must_succeed && line.compare(tag.size() + 1, 2, "OK") != 0) {
          throw DovecotError("Dovecot refused \"" + command + "\": " + line);
        }
        return lines;
      }
    }
  }

 private:
  void send(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // send() may take only a part, so the loop goes on from what was accepted. MSG_NOSIGNAL
      // turns a connection closed by the server into an error return; otherwise SIGPIPE could end
      // the whole test process.
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw DovecotError("lost the connection to Dovecot while sending");
      done += static_cast<std::size_t>(n);
    }
  }
  char get() {
    // Refills only when every buffered byte has been handed out, which is also the state at the
    // start (0 == 0). A timeout gives -1 and a closed connection 0; both throw.
    if (pos_ == buf_.size()) {
      buf_.resize(4096);
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n <= 0) throw DovecotError("Dovecot closed the connection or did not answer");
      buf_.resize(static_cast<std::size_t>(n));
      pos_ = 0;
    }
    return buf_[pos_++];
  }
  std::string raw_line() {
    std::string line;
    for (char c = get(); c != '\n'; c = get()) line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Goes through get() because part of the literal may already sit in buf_; a direct recv() would
  // miss those bytes.
  std::string read_bytes(std::size_t n) {
    std::string out;
    out.reserve(n);
    while (out.size() < n) out += get();
    return out;
  }

  int fd_ = -1;
  unsigned tags_ = 0;
  std::string buf_;
  std::size_t pos_ = 0;
};

// A quoted string, or a LITERAL+ literal (Dovecot announces it) for text a quoted string
// cannot carry, such as 8-bit characters.
std::string imap_quoted(const std::string& text) {
  // The length counts bytes, not characters: a lone "é" in UTF-8 becomes {2+}, CRLF and its two
  // bytes. The plus sign means the server sends no go-ahead first, so run() can send the whole
  // command in one piece.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') {
      return "{" + std::to_string(text.size()) + "+}\r\n" + text;
    }
  }
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash in front, so a"b is sent as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool DovecotServer::available() { return ::access(DOVECOT_BINARY, X_OK) == 0; }

DovecotServer::DovecotServer(DovecotOptions options) : options_(std::move(options)) {
  if (!available()) throw DovecotError(std::string(DOVECOT_BINARY) + " is not installed");

  // Dovecot refuses to run its login processes as root, and refuses mail users with UID 0.
  // Under root (CI) the packaged accounts take those roles, and the temp folder must let them
  // pass through it; as an ordinary user everything runs as that user.
  if (::geteuid() == 0) {
    // An empty name means the packaged account is absent. The ids chosen here go into the user
    // database and onto the files made for the mail user.
    Account mail = account_named("dovecot");
    if (mail.name.empty()) mail = account_named("nobody");
    mail_uid_ = mail.uid;
    mail_gid_ = mail.gid;
    fs::permissions(dir_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  } else {
    mail_uid_ = ::geteuid();
    mail_gid_ = ::getegid();
  }

  for (const char* sub : {"run", "state", "home"}) fs::create_directories(dir_.path() / sub);
  fs::create_directories(dir_.path() / "mail");
  // Root has just created these folders, but the mail processes run as the mail user and must be
  // able to write there.
  if (::geteuid() == 0) {
    (void)::chown((dir_.path() / "mail").c_str(), mail_uid_, mail_gid_);
    (void)::chown((dir_.path() / "home").c_str(), mail_uid_, mail_gid_);
  }

  // The generated paths are stored in options_, so write_config() and cert_file() work the same
  // way for a supplied pair and a generated one. The test cert_file.empty() decides for both
  // files: a key_file given alone is replaced.
  if (options_.cert_file.empty()) {
    options_.cert_file = dir_.path() / "server-cert.pem";
    options_.key_file = dir_.path() / "server-key.pem";
    util::ProcessOptions po;
    po.time_limit = 60s;
    po.capture_output = true;
    auto r = util::run_process(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
         options_.key_file.string(), "-out", options_.cert_file.string()},
        po);
    if (r.exit_code != 0)
      throw DovecotError("openssl could not make a test certificate: " + r.errors);
  }

  // The user database: one user with a known password, owning the Maildir.
  std::ostringstream users;
  users << options_.user << ":{PLAIN}" << options_.password << ":" << mail_uid_ << ":" << mail_gid_
        << "::" << (dir_.path() / "home").string() << "::\n";
  util::write_file_atomic(dir_.path() / "users", users.str());
  // Readable by everyone, since under root a Dovecot process of another account may have to open
  // it.
  fs::permissions(dir_.path() / "users", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);

  // A port that was free when picked can be taken by another process before Dovecot binds it. Each
  // attempt therefore draws new ports and writes the configuration again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    imaps_port_ = free_loopback_port();
    // The draws are separate and could give the same number twice; two listeners on one address
    // cannot share a port, so it draws again until they differ.
    do {
      imap_port_ = free_loopback_port();
    } while (imap_port_ == imaps_port_);
    if (options_.submission_relay_port != 0) {
      do {
        submission_port_ = free_loopback_port();
      } while (submission_port_ == imap_port_ || submission_port_ == imaps_port_);
    }
    write_config();
    if (start_once()) return;
  }
  throw DovecotError("Dovecot did not start:\n" + log_tail());
}

DovecotServer::~DovecotServer() { stop(); }

fs::path DovecotServer::log_file() const { return dir_.path() / "dovecot.log"; }

// Reads the ports and options_, so it has to run after the ports are picked and the certificate
// paths are settled, and before start_once() passes the file to Dovecot.
void DovecotServer::write_config() {
  const fs::path d = dir_.path();
  std::string internal_user, internal_group, login_user;
  // As root, the internal and login roles go to two separate accounts, each with "nobody" to fall
  // back on. An ordinary user cannot switch accounts, so both roles are that user.
  if (::geteuid() == 0) {
    Account internal = account_named("dovecot");
    Account login = account_named("dovenull");
    if (internal.name.empty()) internal = account_named("nobody");
    if (login.name.empty()) login = account_named("nobody");
    internal_user = internal.name;
    internal_group = group_name(internal.gid);
    login_user = login.name;
  } else {
    const passwd* pw = ::getpwuid(::geteuid());
    internal_user = pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
    internal_group = group_name(::getegid());
    login_user = internal_user;
  }

  // Has a side effect besides the text it returns: it writes oauth2.conf, which the returned block
  // names. Without an introspection address it does neither, and the empty string leaves the
  // configuration unchanged.
  auto oauth2_passdb = [this](const std::filesystem::path& dir) -> std::string {
    if (options_.oauth2_introspection_url.empty()) return "";
    util::write_file_atomic(dir / "oauth2.conf",
                            "introspection_mode = post\n"
                            "introspection_url = " +
                                options_.oauth2_introspection_url +
                                "\n"
                                "username_attribute = username\n"
                                "active_attribute = active\n"
                                "active_value = true\n");
    return "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " +
           (dir / "oauth2.conf").string() + "\n}\n";
  };
  // Some settings depend on code elsewhere. mail_location puts each user under mail/ by full name
  // (%u), the same path maildir() builds. first_valid_uid is lowered because packaged accounts
  // often have low ids. The "<" before the certificate paths makes Dovecot read the file's
  // contents. The empty chroot settings are there because an ordinary user may not call chroot().
  std::ostringstream c;
  c << "# Written by the test fixture; nothing from /etc/dovecot is read.\n"
    << "protocols = imap" << (submission_port_ != 0 ? " submission" : "") << "\n"
    << "listen = 127.0.0.1\n"
    << "instance_name = orvane-test-" << d.filename().string() << "\n"
    << "base_dir = " << (d / "run").string() << "\n"
    << "state_dir = " << (d / "state").string() << "\n"
    << "log_path = " << log_file().string() << "\n"
    << "info_log_path = " << log_file().string() << "\n"
    << "default_internal_user = " << internal_user << "\n"
    << "default_internal_group = " << internal_group << "\n"
    << "default_login_user = " << login_user << "\n"
    << "first_valid_uid = 1\n"
    << "first_valid_gid = 0\n"
    // Loopback counts as secured, so the plain listener still accepts LOGIN.
    << "ssl = required\n"
    << "ssl_cert = <" << options_.cert_file.string() << "\n"
    << "ssl_key = <" << options_.key_file.string() << "\n"
    << "auth_mechanisms = plain login"
    << (options_.oauth2_introspection_url.empty() ? "" : " xoauth2 oauthbearer")
    << "\n"
    // A refused login answers at once instead of after Dovecot's usual 2 s penalty.
    << "auth_failure_delay = 0\n"
    << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
    << (d / "users").string() << "\n}\n"
    << oauth2_passdb(d) << "userdb {\n  driver = passwd-file\n  args = username_format=%u "
    << (d / "users").string() << "\n}\n"
    << "mail_location = maildir:" << (d / "mail").string() << "/%u\n"
    << "namespace inbox {\n  inbox = yes\n"
    << (options_.sent_mailbox.empty()
            ? std::string()
            : "  mailbox \"" + options_.sent_mailbox +
                  "\" {\n    special_use = \\Sent\n    auto = create\n  }\n")
    << "}\n"
    << "service imap-login {\n  chroot =\n"
    << "  inet_listener imap {\n    port = " << imap_port_ << "\n  }\n"
    << "  inet_listener imaps {\n    port = " << imaps_port_ << "\n    ssl = yes\n  }\n}\n"
    << (submission_port_ == 0
            ? std::string()
            : "hostname = localhost\nsubmission_relay_host = 127.0.0.1\nsubmission_relay_port = " +
                  std::to_string(options_.submission_relay_port) +
                  "\nsubmission_relay_ssl = no\n"
                  // What the test's sink takes; Dovecot offers the mail program no more.
                  "submission_backend_capabilities = 8BITMIME\n"
                  "service submission-login {\n  chroot =\n  inet_listener submission {\n"
                  "    port = " +
                  std::to_string(submission_port_) + "\n  }\n}\n")
    // No growing penalty per IP after a refused login: tests that try a wrong password would
    // otherwise slow every later login from 127.0.0.1 by seconds.
    << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
  util::write_file_atomic(d / "dovecot.conf", c.str());
}

bool DovecotServer::start_once() {
  const std::string config = (dir_.path() / "dovecot.conf").string();
  const std::string out = (dir_.path() / "dovecot.out").string();
  // Arguments and environment are built before fork(), so the child makes nothing but plain system
  // calls before execve(). Allocating memory there could deadlock if another thread held the
  // allocator's lock at the fork. -F keeps Dovecot in the foreground, so the forked pid is the
  // master process itself.
  std::vector<std::string> args = {DOVECOT_BINARY, "-F", "-c", config};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = util::child_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Taken before fork() for the check in the child: had the test process died before prctl() took
  // effect, no signal would ever come. getppid() then gives another pid and the child leaves at
  // once.
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) throw DovecotError("fork failed");
  if (pid == 0) {
    // Dovecot goes when the test process goes, even when the test crashes before stop().
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // Catches what Dovecot prints before it logs to its own file; log_tail() shows both.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;
  // When wait_ready() saw the child exit, pid_ is already -1 and stop() does nothing; after a
  // timeout it ends the child that still runs.
  if (wait_ready()) return true;
  stop();
  return false;
}

bool DovecotServer::wait_ready() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG makes this a mere look. A result equal to pid_ means the child has ended and been
    // collected, so pid_ is cleared at once: the system may reuse the number, and stop() must not
    // signal a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // The first greeting can be "Waiting for authentication process to respond"; a login is
    // the real proof that the auth process and the mail storage are up.
    try {
      // While Dovecot starts, a refused connection or login is expected, so any exception just
      // leads to another try after 100 ms. The login that succeeds is logged like others, which is
      // why log counts are best compared with an earlier count.
      PlainSession s(imap_port_);
      s.read_line();
      s.run("LOGIN " + imap_quoted(options_.user) + " " + imap_quoted(options_.password));
      s.run("LOGOUT");
      return true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  return false;
}

void DovecotServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!wait_for_exit(pid_, 10s)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

fs::path DovecotServer::maildir(const std::string& mailbox) const {
  fs::path root = dir_.path() / "mail" / options_.user;
  if (mailbox == "INBOX") return root;
  return root / ("." + mailbox);
}

void DovecotServer::backdate(std::chrono::seconds by, const std::string& mailbox) {
  const fs::path box = maildir(mailbox);
  for (const char* sub : {"new", "cur"}) {
    // With the error code, a missing new or cur folder counts as empty instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(box / sub, ec)) {
      if (!entry.is_regular_file()) continue;
      // Each file moves back from its own time, so the gaps between messages stay and repeated
      // calls add up.
      fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - by);
    }
  }
}

void DovecotServer::rebuild_uids(const std::string& mailbox) {
  const fs::path box = maildir(mailbox);
  // Paths are gathered first and removed afterwards, because it is unspecified whether a directory
  // iterator notices entries deleted during the walk. The prefix "dovecot.index" also covers names
  // such as dovecot.index.cache and dovecot.index.log.
  std::vector<fs::path> gone;
  for (const auto& entry : fs::directory_iterator(box)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("dovecot-uidlist", 0) == 0 || name.rfind("dovecot.index", 0) == 0) {
      gone.push_back(entry.path());
    }
  }
  for (const fs::path& path : gone) fs::remove(path);
  // dovecot-uidvalidity stays: it holds the last UIDVALIDITY handed out, and Dovecot gives the
  // rebuilt mailbox one past it (or the clock's seconds, when larger), so the new one differs
  // however soon this runs after the old one was made.
}

void DovecotServer::deliver(const std::string& raw, const std::string& mailbox) {
  const fs::path box = maildir(mailbox);
  const fs::path user_root = maildir("INBOX");
  // The user's root comes first, and "" stands for the folder itself. create_directories() would
  // otherwise make the root as a silent parent of the mailbox, and under root it would never be
  // given to the mail user. For "INBOX" both paths are equal and the second round finds everything
  // in place.
  for (const fs::path& p : {user_root, box}) {
    for (const char* sub : {"", "tmp", "new", "cur"}) {
      fs::path dir = *sub ? p / sub : p;
      if (fs::exists(dir)) continue;
      fs::create_directories(dir);
      if (::geteuid() == 0) (void)::chown(dir.c_str(), mail_uid_, mail_gid_);
    }
  }
  // Maildir++ marks a subfolder with this empty file; the inbox root does not get one.
  if (box != user_root && !fs::exists(box / "maildirfolder")) {
    std::ofstream(box / "maildirfolder").close();
    if (::geteuid() == 0) (void)::chown((box / "maildirfolder").c_str(), mail_uid_, mail_gid_);
  }
  // Dovecot numbers new files by the time in their names, so one "second" per delivery keeps
  // the UIDs in delivery order.
  ++delivered_;
  // The first delivery from process 4242 is named 1000000001.M1P4242.orvane-test, the second
  // starts with 1000000002. The counter is shared by all mailboxes, so names do not repeat within
  // a fixture.
  const std::string name = std::to_string(1000000000 + delivered_) + ".M" +
                           std::to_string(delivered_) + "P" + std::to_string(::getpid()) +
                           ".orvane-test";
  const fs::path tmp = box / "tmp" / name;
  {
    // The inner block closes the stream, and so flushes it, before the file is moved.
    std::ofstream f(tmp, std::ios::binary);
    f.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    if (!f) throw DovecotError("could not write " + tmp.string());
  }
  // Ownership changes while the file is still in tmp, so the server can open it from the moment it
  // appears in new. The rename stays inside one mailbox folder and is atomic: no half-written
  // message is seen.
  if (::geteuid() == 0) (void)::chown(tmp.c_str(), mail_uid_, mail_gid_);
  fs::rename(tmp, box / "new" / name);
}

// The greeting, the LOGIN and LOGOUT answers and the tagged lines are all in the result, so
// callers have to pick out what they need, as flags() does. Each call is a new connection and adds
// one to the logins in the log, but none to the TLS logins.
std::vector<std::string> DovecotServer::session(const std::vector<std::string>& commands) {
  PlainSession s(imap_port_);
  std::vector<std::string> all;
  all.push_back(s.read_line());
  auto add = [&all](const std::vector<std::string>& lines) {
    all.insert(all.end(), lines.begin(), lines.end());
  };
  add(s.run("LOGIN " + imap_quoted(options_.user) + " " + imap_quoted(options_.password)));
  for (const auto& c : commands) add(s.run(c));
  add(s.run("LOGOUT"));
  return all;
}

std::map<std::uint32_t, std::string> DovecotServer::flags(const std::string& mailbox) {
  std::map<std::uint32_t, std::string> out;
  for (const auto& line :
       session({"EXAMINE " + imap_quoted(mailbox), "UID FETCH 1:* (UID FLAGS)"})) {
    // * 3 FETCH (UID 3 FLAGS (\Seen))
    auto uid_at = line.find("UID ");
    auto flags_at = line.find("FLAGS (");
    // EXAMINE also answers with a "* FLAGS (...)" line listing the mailbox's flags; the test for "
    // FETCH " keeps it out.
    if (line.rfind("* ", 0) != 0 || line.find(" FETCH ") == std::string::npos ||
        uid_at == std::string::npos || flags_at == std::string::npos) {
      continue;
    }
    // stoul() stops at the first character that is not a digit, so "3 FLAGS (" gives 3. The flags
    // start 7 characters after flags_at, the length of "FLAGS (", and end before the next ")":
    // "\Seen \Recent" is read word by word and stored as "\Seen".
    auto uid = static_cast<std::uint32_t>(std::stoul(line.substr(uid_at + 4)));
    auto end = line.find(')', flags_at);
    std::istringstream words(line.substr(flags_at + 7, end - flags_at - 7));
    std::string text, word;
    while (words >> word) {
      if (word == "\\Recent") continue;
      text += (text.empty() ? "" : " ") + word;
    }
    out[uid] = text;
  }
  return out;
}

namespace {

bool holds(std::string_view line, std::string_view word) {
  return line.find(word) != std::string_view::npos;
}

}  // namespace

// Reads the whole log anew on each call, so the counts are totals since the server started. A log
// that does not exist yet gives zeros.
DovecotServer::LogCount DovecotServer::log_count() const {
  LogCount count;
  const std::string text = util::read_file_if_exists(log_file()).value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A view into text without a copy, valid only while text lives unchanged. The last line counts
    // even without a line feed, as end is then the text's size.
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Logins are told by the login process and ends by the imap process, so one line is never
    // both. A login over TLS raises logins and tls_logins together.
    if (holds(line, "imap-login: Info: Login: ")) {
      ++count.logins;
      if (holds(line, ", TLS,")) ++count.tls_logins;
    } else if (holds(line, " imap(") &&
               (holds(line, ": Disconnected") || holds(line, ": Logged out"))) {
      // "imap(user)<pid><session>: Info: Disconnected: Logged out ..." or "... Connection closed".
      ++count.ended;
    }
  }
  return count;
}

int DovecotServer::tls_logins_since(const LogCount& before) const {
  // Each line Dovecot logs is a write to its log in the fixture's folder.
  LogCount now;
  // Compares growth, not totals. With 2 logins and 2 ends before, a log at 4 and 3 gives 1 >= 2
  // and waits on; at 4 and 4 it is done. Take `before` when no session is open, since the end of
  // an older session would count for a new one.
  const bool ended = wait_for_files(
      dir_.path(),
      [&] {
        now = log_count();
        return now.ended - before.ended >= now.logins - before.logins;
      },
      std::chrono::seconds(60));
  if (!ended)
    throw DovecotError("Dovecot's log never told the end of every session:\n" + log_tail());
  // now still holds the count that met the condition, so the result matches the state that was
  // waited for.
  return now.tls_logins - before.tls_logins;
}

std::string DovecotServer::log_tail() const {
  std::string text;
  for (const char* name : {"dovecot.out", "dovecot.log"}) {
    auto content = util::read_file_if_exists(dir_.path() / name);
    if (content) text += *content;
  }
  // Cuts from the front, and dovecot.out was added first, so the newest log lines survive: 500
  // bytes of output and 6000 of log leave the text from byte 2500 on.
  if (text.size() > 4000) text = text.substr(text.size() - 4000);
  return text;
}

}  // namespace orvane::agent
