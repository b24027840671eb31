// The trust store. Every TLS connection the agent opens (HTTPS, IMAP over TLS, SMTP with
// STARTTLS) verifies the server against one CA file that ships beside the program, never
// against whatever the operating system offers: a packaged build cannot count on finding the
// system's file, and a store we do not control could hold CAs our users never chose.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "agent/util/error.hpp"

namespace orvane::agent {

// A TLS context could not be made (CA file missing or unreadable, library failure); the message
// carries the TLS library's own error text.
struct TlsError : util::UtilError {
  using UtilError::UtilError;
};

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

enum class TlsPurpose {
  server_auth,  // we are the client and authenticate the server (the usual case)
  client_auth,  // we are the server; clients may present certificates checked against the file
};

// The CA file the agent trusts: ORVANE_CA_BUNDLE when set and not empty (tests, private
// deployments), otherwise the cacert.pem shipped with the running program: beside it in a build
// folder, else in the installation's data folder (util::shipped_file).
std::filesystem::path ca_bundle_path();

// A new context on every call, trusting exactly the certificates in ca_bundle_path(); the
// system's default locations are never loaded. For server_auth the peer certificate is
// required and verified, TLS 1.2 at the least; pair it with set_expected_host() on each
// connection so the host name is checked too. Throws TlsError.
SslContextPtr ssl_context(TlsPurpose purpose = TlsPurpose::server_auth);

// The process's one server_auth context for the current ca_bundle_path(), made on first use and
// shared by every connection after it (each holds its own reference): reading the CA file costs
// about as much as a handshake. A CA file that changed since (another path, size or time) gets
// a new context; connections already open keep theirs. Throws TlsError.
SslContextPtr shared_client_context();
// How many contexts shared_client_context() has made in this process.
std::size_t client_contexts_made();

// Sends `host` as SNI (for names, not address literals) and makes the handshake fail unless
// the server certificate is valid for it (DNS name or IP address). Throws TlsError.
void set_expected_host(SSL* ssl, const std::string& host);

// Makes the shipped file the process default and returns its path: SSL_CERT_FILE is set to it
// unless already set (a value present is left alone), so TLS code that builds its own context
// from the library defaults trusts it too. util::http requests without their own CA file always
// verify against ca_bundle_path(). Safe to call any number of times.
std::filesystem::path install_default_trust();

// The OpenSSL error queue as one line (emptied in the process); `fallback` when it is empty.
std::string take_openssl_errors(const std::string& fallback = "unknown TLS error");

}  // namespace orvane::agent
