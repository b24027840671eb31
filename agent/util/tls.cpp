/*
 * Builds OpenSSL contexts that trust one CA file and ties each connection to the host it expects.
 * ca_bundle_path picks the file, ssl_context loads it into a new context, and
 * shared_client_context keeps one such context behind a mutex until the file's path, size or time
 * changes. A client takes a context, creates its SSL object and calls set_expected_host before the
 * handshake, since the context alone does not know the host name.
 */
#include "agent/util/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <mutex>

#include "agent/util/env.hpp"
#include "agent/util/shipped_files.hpp"

#ifndef ORVANE_CA_FILE_NAME
#define ORVANE_CA_FILE_NAME "cacert.pem"
#endif

namespace orvane::agent {
namespace {

bool is_ip_literal(const std::string& host) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

}  // namespace

std::string take_openssl_errors(const std::string& fallback) {
  std::string text;
  // Errors come out oldest first. The queue belongs to the calling thread and may hold leftovers,
  // so ssl_context clears it before it starts.
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? fallback : text;
}

std::filesystem::path ca_bundle_path() {
  if (auto over = util::get_env("ORVANE_CA_BUNDLE"); over && !over->empty()) return *over;
  return util::shipped_file(ORVANE_CA_FILE_NAME);
}

SslContextPtr ssl_context(TlsPurpose purpose) {
  const auto ca_file = ca_bundle_path();
  ERR_clear_error();
  SslContextPtr ctx(
      SSL_CTX_new(purpose == TlsPurpose::server_auth ? TLS_client_method() : TLS_server_method()));
  if (!ctx) throw TlsError("cannot create a TLS context: " + take_openssl_errors());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_load_verify_locations(ctx.get(), ca_file.string().c_str(), nullptr) != 1)
    throw TlsError("cannot load the CA file " + ca_file.string() + ": " + take_openssl_errors());
  if (purpose == TlsPurpose::server_auth) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Host names are matched exactly or by a leading wildcard label, never a partial one.
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(ctx.get()),
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  return ctx;
}

namespace {

// The mutex guards all the other fields. ca_file, ca_size and ca_time describe the file that ctx
// was made from.
struct SharedContext {
  std::mutex mutex;
  std::filesystem::path ca_file;
  std::uintmax_t ca_size = 0;
  std::filesystem::file_time_type ca_time;
  SslContextPtr ctx;
  std::size_t made = 0;
};

SharedContext& shared_context() {
  static SharedContext* shared = new SharedContext;  // never destroyed: threads may still connect
  return *shared;
}

}  // namespace

SslContextPtr shared_client_context() {
  const auto ca_file = ca_bundle_path();
  std::error_code error;
  // Size and time are read before the file is loaded, so a change during loading shows as a
  // mismatch on a later call.
  const std::uintmax_t size = std::filesystem::file_size(ca_file, error);
  const auto time =
      error ? std::filesystem::file_time_type() : std::filesystem::last_write_time(ca_file, error);
  SharedContext& shared = shared_context();
  const std::lock_guard lock(shared.mutex);
  // A file that cannot be looked at is never taken for the one already read: ssl_context says
  // what is wrong with it.
  if (error || !shared.ctx || shared.ca_file != ca_file || shared.ca_size != size ||
      shared.ca_time != time) {
    // Dropped first: if ssl_context throws, ctx stays empty and the next call tries again.
    shared.ctx.reset();
    SslContextPtr made = ssl_context(TlsPurpose::server_auth);
    ++shared.made;
    // Without a reliable size and time the context goes to this caller alone, though it still
    // counts in made.
    if (error) return made;
    shared.ctx = std::move(made);
    shared.ca_file = ca_file;
    shared.ca_size = size;
    shared.ca_time = time;
  }
  // The returned pointer frees one reference when it goes, so it needs one besides the reference
  // held by shared.
  SSL_CTX_up_ref(shared.ctx.get());
  return SslContextPtr(shared.ctx.get());
}

std::size_t client_contexts_made() {
  SharedContext& shared = shared_context();
  const std::lock_guard lock(shared.mutex);
  return shared.made;
}

void set_expected_host(SSL* ssl, const std::string& host) {
  // OpenSSL treats an empty name as a request for no name check, so it must not get that far.
  if (host.empty()) throw TlsError("no host name to verify the server certificate against");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
      throw TlsError("cannot set the expected address " + host + ": " + take_openssl_errors());
    return;
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
    throw TlsError("cannot set the expected host " + host + ": " + take_openssl_errors());
}

std::filesystem::path install_default_trust() {
  const auto path = ca_bundle_path();
  // This does not affect ssl_context, which names its CA file explicitly.
  if (!util::get_env("SSL_CERT_FILE")) util::set_env("SSL_CERT_FILE", path.string());
  return path;
}

}  // namespace orvane::agent
