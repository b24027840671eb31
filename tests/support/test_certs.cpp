/*
 * Builds a self-signed CA and the server certificates it signs, using OpenSSL. Both kinds start in
 * new_cert(), then get their issuer, extensions and signature, in that order, because the
 * signature covers all that was set before it. The CA's key stays in memory in Keys for later
 * calls to issue_server(); only its certificate is written out. Failed steps that are checked end
 * in an exception.
 */
#include "support/test_certs.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace orvane::agent {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what) {
  char buffer[256] = "no detail";
  // This takes the oldest error in OpenSSL's queue; with an empty queue the text stays "no
  // detail".
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, buffer, sizeof buffer);
  throw std::runtime_error("test certificate: " + what + ": " + buffer);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. The context supplies both certificates because "hash" is computed from the subject's key
// and "keyid" is copied from the issuer.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("extension " + value);
  // Position -1 appends. The certificate stores its own copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, const std::string& common_name, long serial) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Offsets are seconds from now. Starting in the past keeps a new certificate from being judged
  // not yet valid by a slightly slow clock.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  // This points into the certificate itself: entries added to it change the subject directly, and
  // it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

// Either pointer may be null, and that part is then left out. The file is closed on the throwing
// paths too.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.string().c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("test certificate: cannot write " + path.string());
  if (cert && PEM_write_X509(file.get(), cert) != 1) fail("PEM_write_X509");
  if (key && PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("PEM_write_PrivateKey");
}

bool is_ip(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types. Serials start at 2 because the CA's own
// certificate has 1, and an issuer must not repeat a serial.
struct TestCertificateAuthority::Keys {
  KeyPtr key;
  CertPtr cert;
  long next_serial = 2;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name)
    : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_cert(keys_->key.get(), common_name, 1);
  X509* ca = keys_->cert.get();
  // Issuer equal to subject is what makes this certificate self-issued.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Server certificates copy this identifier into their authority key identifier, so the CA must
  // have it before it issues any.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  if (X509_sign(ca, keys_->key.get(), EVP_sha256()) == 0) fail("signing the CA");
  ca_file_ = dir_.path() / "ca.pem";
  write_pem(ca_file_, ca, nullptr);
}

// Defaulted here, where Keys is complete, as unique_ptr needs in order to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

CertFiles TestCertificateAuthority::issue_server(const std::vector<std::string>& names,
                                                 const std::string& file_stem) {
  if (names.empty()) throw std::invalid_argument("a server certificate needs at least one name");
  KeyPtr key = new_key();
  // The first name also becomes the common name.
  CertPtr cert = new_cert(key.get(), names.front(), keys_->next_serial++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string alt_names;
  for (const auto& name : names)
    alt_names += (alt_names.empty() ? "" : ",") + std::string(is_ip(name) ? "IP:" : "DNS:") + name;
  add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, alt_names);
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
  // Signed with the CA's key, while the certificate carries the server's own public key.
  if (X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) == 0)
    fail("signing the server certificate");
  // A second call with the same stem overwrites the first pair.
  CertFiles files{dir_.path() / (file_stem + ".pem"), dir_.path() / (file_stem + ".key")};
  write_pem(files.cert_file, cert.get(), nullptr);
  write_pem(files.key_file, nullptr, key.get());
  return files;
}

}  // namespace orvane::agent
