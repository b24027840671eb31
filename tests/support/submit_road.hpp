// The whole outgoing road for end-to-end tests of the local submit helper: the stand-in seal
// service (orvane-standin), a real upstream SMTP server (aiosmtpd, STARTTLS and a login with a
// certificate of a private test CA) and the helper between them, started on loopback by start().
// The mail program in front is the test's: smtplib through send(), or a real one run by the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/util/json_text.hpp"
#include "support/env_guard.hpp"
#include "support/postfix_relay.hpp"
#include "support/raw_smtp_client.hpp"
#include "support/smtp_upstream.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace orvane::agent {

class SubmitRoad : public ::testing::Test {
 protected:
  SubmitRoad();

  // `password`: what auto-seal logs in to the upstream with (the upstream expects
  // "app-password-1").
  void start(const std::string& token = "sender-token-1", std::vector<std::string> refuse = {},
             const std::string& password = "app-password-1", int drop_session_after = 0,
             std::size_t size_limit = 0);

  void TearDown() override;

  // Waits until every connection the helper accepted has been served to its end (its refusal
  // told, its records written).
  void served();

  void restart();

  // Starts the road afresh (helper and servers) with a wrong upstream password, and checks that
  // a mail program's MAIL FROM on it is refused for good, naming the password. The client's
  // connection is handed back open.
  std::unique_ptr<RawSmtpClient> expect_wrong_upstream_password_refused();

  std::string relay_log() const;

  // The messages the upstream has received, once `count` have arrived. Through Postfix: once
  // Postfix has relayed that many, each less the one Received line Postfix puts in front (which
  // must say the client logged in over TLS), and tls set as Postfix received it.
  std::vector<ReceivedMessage> delivered(std::size_t count = 1);

  // smtplib hands `letter` over (mode "file" or "raw"); its output, or the failure text.
  std::string send(const std::string& mode, const std::string& letter, const std::string& to,
                   const std::vector<std::string>& bcc = {});

  // The seal service's verdict on a sealed letter.
  util::Json verify(const std::string& sealed);

  // Success when `delivered` is exactly `letter` with the seal service's header in front, and
  // that seal verifies.
  ::testing::AssertionResult sealed_exactly(const std::string& letter,
                                            const std::string& delivered);

  agent::TempDir dir_;
  agent::TestCertificateAuthority ca_;
  agent::CertFiles cert_;
  ScopedEnv trust_, no_graph_, home_, config_, state_, backend_;
  agent::StandinProcess standin_;
  std::optional<agent::SmtpUpstream> upstream_;
  // With through_postfix_ set before start(), the helper's upstream is a real Postfix (STARTTLS,
  // the same login) that relays to upstream_, which then records plain SMTP from Postfix.
  bool through_postfix_ = false;
  std::optional<agent::PostfixRelay> postfix_;
  SubmitSettings settings_;
  std::optional<SubmitListeners> listeners_;
  int port_ = 0;
  int sent_ = 0;
  // Set before start(): another seal service, state folder or a Graph token.
  std::string seal_url_;
  std::filesystem::path state_dir_;
  std::string graph_token_;
  std::string login_password_ = "app-password-1";  // what the mail program logs in with
};

}  // namespace orvane::agent
