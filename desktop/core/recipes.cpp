/*
 * Builds the mail-app instructions as one plain text. The paragraphs are listed in display order,
 * some completed with the helper's host and port or the first-send command, and then joined.
 * Nothing is kept between calls.
 */
#include "desktop/core/recipes.hpp"

#include <vector>

#include "agent/autoseal/first_send.hpp"

namespace orvane::desktop {

std::string recipe_text() {
  const std::string host = agent::LISTEN_HOST;
  const std::string port = std::to_string(agent::LISTEN_PORT);
  // Neighbouring literals without a comma merge into one string, so the commas alone decide where
  // a paragraph ends: dropping one between two entries silently joins them.
  const std::vector<std::string> paragraphs{
      "Same on Windows, Mac, and Linux.",
      "Outgoing server: " + host + "\nPort: " + port +
          "\nAuthentication: normal password, required. User name and password: the ones Orvane "
          "uses for your "
          "outgoing mail. When that account has none of its own (Microsoft Graph sign-in, or no "
          "SMTP user), any "
          "user name and the helper password shown below.\n"
          "Encryption on this hop: none (it never leaves this computer).",
      "Outlook: File > Account Settings > more settings > outgoing server. Set SMTP host to "
      "127.0.0.1 and port "
      "2525. Keep writing mail in Outlook.",
      "Apple Mail: do NOT point a Google-type account at 127.0.0.1. Mail will list that SMTP as "
      "Offline and will "
      "not send. Add the mailbox as Other Mail Account (IMAP), not Google: incoming imap.gmail.com "
      "port 993 SSL, "
      "password = Gmail app password. Outgoing host 127.0.0.1 port 2525, TLS/SSL off, "
      "Authentication Password. "
      "Compose with that account in From:. Keep Orvane desktop running.",
      std::string("First run: ") + FIRST_SEND_COMMAND +
          "\nThat is the only recommended first consequential send. It stops at the first red "
          "light.",
      "Thunderbird: Account Settings > Outgoing Server (SMTP) > Add. Host 127.0.0.1, port 2525. "
      "Use that server "
      "for the company inbox.",
      "msmtp, NeoMutt, s-nail, git send-email and other programs that send by SMTP: host "
      "127.0.0.1, port " +
          port +
          ", no TLS, login PLAIN or LOGIN with the user name and password "
          "above (the helper offers no other method). msmtp: \"tls off\" and \"auth plain\" (its "
          "default \"auth on\" finds no method it accepts without TLS).",
      "Orvane is not a mail app. We stamp the exact message, then hand it to your real SMTP.\n"
      "Name the vendors who must seal (billing@vendor.example or @vendor.example). Watch stays "
      "quiet unless "
      "those arrive unsealed, or a seal is broken.\n"
      "Sealing needs a sender token. Checking stays free.",
  };
  std::string text;
  // The separator goes in front of each paragraph except the first, so A and B become A, an empty
  // line, B, with nothing left over at the end.
  for (std::size_t i = 0; i < paragraphs.size(); ++i) text += (i ? "\n\n" : "") + paragraphs[i];
  return text + "\n";
}

}  // namespace orvane::desktop
