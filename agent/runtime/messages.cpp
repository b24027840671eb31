/*
 * Turns an error into one line for the user. human_error tries the known error types in turn, the
 * first match returns its wording, and what() is shown only when none matches. Transport failures
 * of web requests and of the mailbox connection share one set of sentences and differ in the name
 * put in front. ErrorContext supplies what the error does not carry; for a refused login without a
 * host there, the stored settings are read.
 */
#include "agent/runtime/messages.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "agent/hosted/client.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/http.hpp"
#include "agent/util/text.hpp"
#include "agent/util/tls_stream.hpp"
#include "agent/watch/graph_source.hpp"
#include "agent/watch/imap_source.hpp"

namespace orvane::agent {
namespace {

// The user's line for a connection that failed, by its kind.
std::string transport_failure(const std::string& service, agent::util::TransportFailure failure,
                              std::optional<std::chrono::milliseconds> waited = std::nullopt) {
  using agent::util::TransportFailure;
  switch (failure) {
    case TransportFailure::timed_out:
      // The wait is rounded to the nearest second: 44,600 ms gives 45,100 / 1000 = 45 s. Without a
      // known wait the line names no figure.
      if (waited) {
        return service + " did not answer within " +
               std::to_string((waited->count() + 500) / 1000) + " s.";
      }
      return service + " did not answer in time.";
    case TransportFailure::unresolved:
      return service +
             " could not be found: this computer could not look up its address. Check the "
             "internet connection.";
    case TransportFailure::insecure:
      return service +
             " could not be reached securely: its certificate or secure connection was not "
             "accepted.";
    case TransportFailure::failed:
      break;
  }
  return service + " could not be reached. Check the internet connection.";
}

// Only 429 and the statuses from 500 up promise another try. Anything else, such as 404, falls to
// the last line, which gives the number and no promise.
std::string service_answer(long status) {
  if (status == 401 || status == 403) {
    return "The seal service refused the Orvane token. Click Orvane Token, paste a current sender "
           "token, then Save "
           "this company inbox.";
  }
  if (status == 429)
    return "The seal service is busy right now. Orvane tries again at the next check.";
  if (status >= 500) {
    return "The seal service had a problem (HTTP " + std::to_string(status) +
           "). Orvane tries again at the next check.";
  }
  return "The seal service refused the check (HTTP " + std::to_string(status) + ").";
}

constexpr const char* kSealService = "The seal service";
constexpr const char* kGraph = "Microsoft Graph";

// Which service a failed request was for: the caller's word, else Microsoft Graph when it went
// to Graph's address, else the seal service (the watch's and auto-seal's other calls).
std::string service_of(const agent::util::HttpError& error, const ErrorContext& context) {
  // The caller's word wins even when the request went to Graph. An error with an empty origin
  // cannot be compared and so counts as the seal service's.
  if (context.service) return *context.service;
  if (!error.origin.empty() &&
      error.origin == agent::util::url_origin(agent::services::graph_base_url()))
    return kGraph;
  return kSealService;
}

std::string unreadable_verify_answer(agent::VerifyAnswerError::Problem problem) {
  using Problem = agent::VerifyAnswerError::Problem;
  // This wording stays for a problem that is neither of the two kinds tested below.
  std::string what = "an answer that is not a check result";
  if (problem == Problem::empty) what = "an empty answer";
  if (problem == Problem::not_json)
    what = "an answer Orvane cannot read (a web page or garbled data)";
  return std::string(kSealService) + " sent " + what +
         ", so the message was not checked. Orvane tries again at the next check; a message that "
         "still cannot be checked is named in the history.";
}

// Runs while another error is being put into words, so a failure to load the settings must not
// escape and take that error's place. No host leads to the general password line.
std::optional<std::string> stored_mailbox_host() {
  try {
    const agent::AgentConfig config = agent::load_config();
    if (config.imap) return config.imap->host;
  } catch (...) {
    // Settings that cannot be read name no host; the plain wording is used.
  }
  return std::nullopt;
}

}  // namespace

bool is_gmail_host(std::string_view host) {
  // Case, outer white space and trailing dots are removed first, so " IMAP.Gmail.com. " is
  // compared as "imap.gmail.com".
  std::string lower = agent::util::ascii_lower(agent::util::trim_space(host));
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  for (const std::string_view domain : {"gmail.com", "googlemail.com", "google.com"}) {
    if (lower == domain) return true;
    // A longer host must end in the domain with a dot right before it. "imap.gmail.com" has 14
    // characters, so index 14 - 9 - 1 = 4 is that dot; "notgmail.com" has a "t" there and does not
    // match. The size test comes first because the index would wrap below zero for a shorter host.
    if (lower.size() > domain.size() &&
        lower.compare(lower.size() - domain.size(), domain.size(), domain) == 0 &&
        lower[lower.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string human_error(std::string_view message, const ErrorContext&) {
  std::string text = agent::util::utf8_with_replacement(message);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// dynamic_cast also matches derived classes, so a type derived from one tested here needs its own
// test above its base, or the base's wording is used.
std::string human_error(const std::exception& error, const ErrorContext& context) {
  if (const auto* http = dynamic_cast<const agent::util::HttpError*>(&error)) {
    return transport_failure(service_of(*http, context), http->failure, http->waited);
  }
  if (const auto* answer = dynamic_cast<const agent::OrvaneClientError*>(&error)) {
    return service_answer(answer->status);
  }
  if (const auto* answer = dynamic_cast<const agent::VerifyAnswerError*>(&error)) {
    return unreadable_verify_answer(answer->problem);
  }
  if (const auto* graph = dynamic_cast<const agent::GraphHttpError*>(&error)) {
    if (graph->status == 401 || graph->status == 403) {
      return std::string(kGraph) + " refused this computer's access to the mailbox (HTTP " +
             std::to_string(graph->status) +
             "), so its mail was not checked. Sign the mailbox in again in the setup.";
    }
    // The reason is added only when there is one: "(HTTP 503 Service Unavailable)", else "(HTTP
    // 503)".
    return std::string(kGraph) + " had a problem (HTTP " + std::to_string(graph->status) +
           (graph->reason.empty() ? std::string() : " " + graph->reason) +
           "), so the mailbox was not checked. Orvane tries again at the next check.";
  }
  if (dynamic_cast<const agent::GraphAnswerError*>(&error) != nullptr) {
    return std::string(kGraph) +
           " sent an answer Orvane cannot read, so the mailbox was not checked. Orvane tries "
           "again at the next check.";
  }
  if (dynamic_cast<const agent::ImapLoginRefused*>(&error) != nullptr) {
    // The settings are read only when the caller named no host, as during a setup not yet saved
    // the stored host may be a different one.
    const std::optional<std::string> host =
        context.mailbox_host ? context.mailbox_host : stored_mailbox_host();
    return host && is_gmail_host(*host) ? GMAIL_APP_PASSWORD_HINT : MAILBOX_PASSWORD_REFUSED;
  }
  if (dynamic_cast<const agent::ImapBadPort*>(&error) != nullptr) {
    return "The mailbox server's port in the settings must be a number from 1 to 65535. Fix the "
           "Host field (host or "
           "host:port), then Save this company inbox.";
  }
  // The stored host is not looked up here: without one from the caller the line says just "The
  // mailbox server". No wait is passed on, so a time-out reads "did not answer in time."
  if (const auto* stream = dynamic_cast<const agent::util::StreamError*>(&error)) {
    const std::string where =
        "The mailbox server" + (context.mailbox_host ? " " + *context.mailbox_host : std::string());
    return transport_failure(where, stream->failure);
  }
  return human_error(std::string_view(error.what()), context);
}

}  // namespace orvane::agent
