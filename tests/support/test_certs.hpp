// A private certificate authority made at test time, and server certificates it issues, so TLS
// tests run against real handshakes with a CA that no trust store on the machine knows.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace orvane::agent {

struct CertFiles {
  std::filesystem::path cert_file;  // PEM certificate
  std::filesystem::path key_file;   // PEM private key, unencrypted
};

class TestCertificateAuthority {
 public:
  // A fresh CA (EC P-256, valid from an hour ago for a day) written to its own temp folder.
  explicit TestCertificateAuthority(const std::string& common_name = "Orvane Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The CA certificate alone, as a PEM file: what a trust store would hold.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // A server certificate for `names` (DNS names and IP address literals, all put in the
  // subject alternative names), written as <file_stem>.pem and <file_stem>.key.
  CertFiles issue_server(const std::vector<std::string>& names,
                         const std::string& file_stem = "server");

 private:
  struct Keys;
  TempDir dir_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace orvane::agent
