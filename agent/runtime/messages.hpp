// One line of user text for any error, as the status line and message boxes show it.
//
// The line names what failed in words a user knows ("The seal service did not answer within
// 45 s.", "The mailbox server refused the password."); the technical text (curl's, the server's)
// stays in the event log and the diagnostics, where callers put error.what().
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::agent {

inline constexpr const char* GMAIL_APP_PASSWORD_HINT =
    "Gmail rejected the mailbox password. Click Google app password, paste a 16-character Google "
    "app password, then Save this company inbox.";
inline constexpr const char* MAILBOX_PASSWORD_REFUSED =
    "The mailbox server refused the password. Click Password, enter the mailbox password (an app "
    "password where your provider asks for one), then Save this company inbox.";

// What the error is about, where the error alone does not say.
struct ErrorContext {
  // The web service a transport failure (HttpError) reached for, as the start of a sentence.
  // Nothing: named by the address the request went to (Microsoft Graph), else the seal service.
  std::optional<std::string> service;
  // The IMAP host of the settings; nothing: read from the stored settings when needed.
  std::optional<std::string> mailbox_host;
};

// Text alone, for a message that is already the user's: line breaks become spaces, bytes that
// are not UTF-8 become U+FFFD.
std::string human_error(std::string_view message, const ErrorContext& context = {});
// By the error's TYPE (never by the words of what()): time-outs, unreachable services and
// refused tokens in plain words; a refused IMAP login becomes the mailbox-password line
// (Gmail's own wording only for a Gmail host); anything else is its what() as above.
std::string human_error(const std::exception& error, const ErrorContext& context = {});

// True for Google's mail hosts (imap.gmail.com, smtp.gmail.com, ...): only there does a refused
// login mean a wrong or missing app password.
bool is_gmail_host(std::string_view host);

}  // namespace orvane::agent
