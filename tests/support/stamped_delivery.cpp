/*
 * Checks one finished submission from both ends, the client's printed result and the message the
 * upstream recorded, with fatal checks ahead of the steps that depend on them.
 */
#include "support/stamped_delivery.hpp"

#include <gtest/gtest.h>

namespace orvane::agent {

void expect_sent_and_stamped(const util::ProcessResult& client, const SmtpUpstream& upstream,
                             const std::string& letter, const std::string& from,
                             const std::vector<std::string>& to,
                             const std::optional<std::string>& user) {
  ASSERT_EQ(client.exit_code, 0) << client.output << client.errors << upstream.error_output();
  EXPECT_EQ(client.output, "DATA 250 queued sealed\n");
  const auto received = upstream.received();
  ASSERT_EQ(received.size(), 1u) << upstream.error_output();
  const std::string& sealed = received[0].bytes;
  ASSERT_EQ(sealed.rfind("Orvane-Seal: v=1;", 0), 0u) << sealed;
  // Strictly longer, as the seal must come before the letter; this also keeps the unsigned
  // subtraction below from wrapping around.
  ASSERT_GT(sealed.size(), letter.size());
  EXPECT_EQ(sealed.substr(sealed.size() - letter.size()), letter);
  EXPECT_EQ(received[0].mail_from, from);
  EXPECT_EQ(received[0].recipients, to);
  EXPECT_EQ(received[0].auth_user, user);
}

}  // namespace orvane::agent
