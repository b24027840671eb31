// A real Dovecot IMAP server for tests: its own config, user database, Maildir and logs in a
// temp folder, listening on 127.0.0.1 only, on ports picked free at start. It runs as a child
// of the test (never the system service) and is stopped with SIGTERM when the fixture goes.
//
// Two listeners: implicit TLS (imaps, the way a real mail host is reached) and plain IMAP for
// tests of ssl=false and for the fixture's own inspection sessions. Works as root (CI) and as
// an ordinary user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace orvane::agent {

struct DovecotOptions {
  std::string user = "alice@example.test";
  std::string password = "correct horse";
  // PEM server certificate (chain) and key for the imaps listener, e.g. from a private test CA.
  // When left empty, the fixture makes a throwaway self-signed pair for "localhost"/127.0.0.1
  // with the openssl command (see DovecotServer::cert_file to trust it).
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  // When set, the server also takes OAuth 2.0 bearer tokens (AUTHENTICATE XOAUTH2 and
  // OAUTHBEARER) and checks each with this RFC 7662 introspection address (the stand-in's
  // /oauth/introspect), as a mail host signed in with Microsoft or Google does.
  std::string oauth2_introspection_url = "";
  // The mailbox marked with the special-use attribute \Sent (RFC 6154), created at login, as a
  // mail host keeps the copies of sent mail; empty: no mailbox carries the mark.
  std::string sent_mailbox = "Sent";
  // When not 0, also a submission service (RFC 6409, plain SMTP on loopback) on a port of its
  // own that takes the same logins, passwords or bearer tokens, and relays what it takes to this
  // SMTP port on 127.0.0.1 (a test's SMTP sink).
  int submission_relay_port = 0;
};

struct DovecotError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class DovecotServer {
 public:
  static constexpr const char* DOVECOT_BINARY = "/usr/sbin/dovecot";

  // Starts the server and returns once it greets on both listeners. Throws DovecotError (with
  // the tail of Dovecot's log) when it does not come up.
  explicit DovecotServer(DovecotOptions options = {});
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Whether the Dovecot binary is installed (tests skip themselves otherwise).
  static bool available();

  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  std::string host() const { return "127.0.0.1"; }
  int imaps_port() const { return imaps_port_; }
  int imap_port() const { return imap_port_; }
  int submission_port() const { return submission_port_; }  // 0 without submission_relay_port
  const std::filesystem::path& cert_file() const { return options_.cert_file; }
  std::filesystem::path log_file() const;

  // What the server's log has told so far: the logins it accepted (all, and those over the
  // imaps listener, TLS; the fixture's own sessions use the plain one) and the IMAP sessions that
  // ended (logged out or disconnected).
  struct LogCount {
    int logins = 0;
    int tls_logins = 0;
    int ended = 0;
  };
  LogCount log_count() const;
  // The TLS logins since `before`, once every session that logged in since has ended and been
  // logged: for a count after the clients are gone (a process that ended). Logins and ends are
  // written by different processes, so a count read any earlier may trail. Throws DovecotError
  // when the ends do not catch up within 60 s.
  int tls_logins_since(const LogCount& before) const;

  // Puts a message into a mailbox the way a local delivery agent does (tmp/ then new/ of the
  // Maildir). Messages get UIDs in the order they were delivered. "INBOX" is the user's
  // inbox; any other name is created as a Maildir++ folder when missing.
  void deliver(const std::string& raw, const std::string& mailbox = "INBOX");

  // Sets back the arrival time (INTERNALDATE: the Maildir file's modification time) of every
  // message in the mailbox by `by`, as mail that came in that long ago. Takes effect for
  // messages the server has not indexed yet (as after rebuild_uids).
  void backdate(std::chrono::seconds by, const std::string& mailbox = "INBOX");

  // Forgets the mailbox's UID list and indexes, as a mailbox rebuilt or restored from a backup:
  // the next session numbers its messages afresh under a new UIDVALIDITY.
  void rebuild_uids(const std::string& mailbox = "INBOX");

  // Runs commands in a fresh session on the plain listener (LOGIN first, LOGOUT last, both
  // added here) and returns every line the server sent, literals inlined. Throws DovecotError
  // when a command is not answered OK.
  std::vector<std::string> session(const std::vector<std::string>& commands);

  // UID -> flags text ("\Seen \Flagged", "" when none; \Recent is left out), read through a
  // read-only session so that looking does not change anything.
  std::map<std::uint32_t, std::string> flags(const std::string& mailbox = "INBOX");

  // SIGTERM, then wait for the master to end (SIGKILL after 10 s). Safe to call twice.
  void stop();

 private:
  void write_config();
  bool start_once();  // false when Dovecot exited at start (e.g. a port taken meanwhile)
  bool wait_ready();
  std::filesystem::path maildir(const std::string& mailbox) const;
  std::string log_tail() const;

  DovecotOptions options_;
  TempDir dir_;
  pid_t pid_ = -1;
  int imaps_port_ = 0;
  int imap_port_ = 0;
  int submission_port_ = 0;
  unsigned mail_uid_ = 0;
  unsigned mail_gid_ = 0;
  unsigned delivered_ = 0;
};

}  // namespace orvane::agent
