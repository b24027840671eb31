// What a mail program's letter sent through the submit helper must come to: the program was told
// "250 queued sealed", and the upstream got the one letter exactly as the seal service stamped it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/util/process.hpp"
#include "support/smtp_upstream.hpp"

namespace orvane::agent {

// `client` is tests/fixtures/smtp/smtplib_client.py's run in its "file" mode. The upstream holds
// exactly one message: the seal service's header in front of `letter` (nothing else changed on
// either hop), from `from` to exactly `to`, logged in as `user`.
void expect_sent_and_stamped(const util::ProcessResult& client, const SmtpUpstream& upstream,
                             const std::string& letter, const std::string& from,
                             const std::vector<std::string>& to,
                             const std::optional<std::string>& user);

}  // namespace orvane::agent
