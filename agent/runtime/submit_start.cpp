// The helper as the desktop starts it: the sealing step and the forward of seal.hpp behind the
// dialogue of submit_dialogue.cpp.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "agent/autoseal/activity.hpp"
#include "agent/autoseal/pilot_metrics.hpp"
#include "agent/autoseal/seal.hpp"
#include "agent/autoseal/submit.hpp"
#include "agent/oauth/stored_sign_in.hpp"
#include "agent/runtime/messages.hpp"
#include "agent/settings/config.hpp"
#include "agent/settings/event_log.hpp"
#include "agent/settings/secrets.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/env.hpp"
#include "agent/util/files.hpp"
#include "agent/util/text.hpp"
#include "agent/vault/kdf.hpp"
#include "agent/watch/notify.hpp"

namespace orvane::agent {
namespace {

std::size_t character_count(const std::string& text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // UTF-8 lead bytes
  return count;
}

}  // namespace

std::string helper_password(const std::filesystem::path& state_dir) {
  if (auto stored = agent::get_secret(HELPER_PASSWORD_SECRET, state_dir);
      stored && !stored->empty())
    return *stored;
  // 18 random bytes: 24 characters a user can paste (URL-safe Base64 has no "+" or "/" to trip
  // over in a settings field).
  const std::string password = agent::util::base64url_encode(agent::random_bytes(18));
  agent::put_secret(HELPER_PASSWORD_SECRET, password, state_dir);
  return password;
}

SubmitCredentials submit_credentials(const SubmitSettings& settings) {
  // The outgoing account's own login when it has one that the helper uses upstream; Graph signs
  // in by token, and an account without a user or password has nothing to type in.
  if (settings.graph_token.empty() && !settings.graph_sign_in && !settings.smtp_user.empty() &&
      !settings.password.empty())
    return {settings.smtp_user, settings.password};
  return {"", helper_password(settings.records_dir())};
}

std::function<void(const SubmitRefusal&)> refusal_notifier(
    const std::filesystem::path& state_dir, std::chrono::milliseconds interval,
    std::optional<bool> screen, std::function<std::chrono::steady_clock::time_point()> now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  struct State {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> last_notice;
    int held_back = 0;  // refusals since the last notice that got only their history row
  };
  auto state = std::make_shared<State>();
  return [state, state_dir, interval, screen, now](const SubmitRefusal& refusal) {
    const std::string title = "Outgoing message not sent: " + refusal.reason;
    std::string to;
    for (const std::string& recipient : refusal.recipients)
      to += (to.empty() ? "" : ", ") + recipient;
    std::string body =
        "Subject: " + (refusal.subject.empty() ? std::string("(no subject)") : refusal.subject) +
        "\nTo: " + (to.empty() ? std::string("(no recipients)") : to);
    int held_back = -1;
    {
      std::lock_guard lock(state->mutex);
      const auto moment = now();
      if (!state->last_notice || moment - *state->last_notice >= interval) {
        state->last_notice = moment;
        held_back = state->held_back;
        state->held_back = 0;
      } else {
        ++state->held_back;
      }
    }
    if (held_back < 0) {
      agent::append_warning_history(state_dir, title, body);
      return;
    }
    if (held_back > 0)
      body += "\n" + std::to_string(held_back) + " more outgoing message" +
              (held_back == 1 ? " was" : "s were") +
              " not sent since the last notice; see History.";
    try {
      agent::notify(title, body, state_dir, screen);
    } catch (const std::exception&) {
      // The state folder cannot take the history row (a full disk, a read-only folder), which
      // may be the very cause of the refusal. notify has shown the notice all the same before
      // it gave up on the files; the refusal itself already went to the mail program.
    }
  };
}

std::function<void(std::size_t)> login_guessing_notifier(const std::filesystem::path& state_dir,
                                                         std::optional<bool> screen) {
  return [state_dir, screen](std::size_t failures) {
    agent::notify(LOGIN_GUESSING_TITLE,
                  std::to_string(failures) +
                      " wrong passwords were tried on Orvane's mail login in a short time. Orvane "
                      "now slows every login down, and nothing was sent for them. If you did not "
                      "just change the password in your mail program, a program on this computer "
                      "is trying to find it.",
                  state_dir, screen);
  };
}

SubmitHandler sealing_handler(const SubmitSettings& settings) {
  // Shared by every connection of one start and only read, so a restart with new settings
  // leaves the connections already open on the settings they began with.
  auto shared = std::make_shared<const SubmitSettings>(settings);
  SubmitHandler handler;
  handler.seal = [shared](const std::string& raw) {
    SealResult result = seal_or_original(raw, *shared);
    SealDecision decision{std::move(result.bytes), std::string(seal_status_text(result.status))};
    decision.temporary = result.status == SealStatus::deferred_record_failed;
    const RefusalText refusal = refusal_text(result.status);
    decision.reply = refusal.reply;
    decision.reason = refusal.reason;
    const std::filesystem::path dir = shared->records_dir();
    if (result.sent_records) {
      // The row that says the message was sealed and sent is written once it was; a refused
      // forward leaves only the counts. The message has left by then: a record that cannot be
      // written is logged, never turned into a refusal of a letter already sent.
      auto sealed = std::make_shared<SealResult>(std::move(result));
      decision.settle = [sealed, dir](bool accepted) {
        if (!accepted) return;
        try {
          record_sealed_send(dir, *sealed);
        } catch (const std::exception& error) {
          agent::log_event("seal-record-failed",
                           {{"error", error.what()}, {"error_type", agent::error_type_name(error)}},
                           {.state_dir = dir});
        }
      };
    } else if (std::shared_ptr<agent::UnsignedClaim> claim = std::move(result.claim)) {
      decision.settle = [claim, dir](bool accepted) {
        if (!accepted) {
          claim->release();
          agent::append_activity(dir, agent::util::Json{{"event", "unsigned_override_not_sent"}});
          return;
        }
        claim->commit();
        agent::record_metric(dir, "unsigned_override");
      };
    }
    return decision;
  };
  // Chosen once: every message of this start leaves the same way (SMTP or Graph).
  std::shared_ptr<Forwarder> forwarder = make_forwarder(*shared);
  handler.forward = [forwarder](const std::string& bytes, const std::string& mail_from,
                                const std::vector<std::string>& recipients) {
    forwarder->forward(bytes, mail_from, recipients);
  };
  // Each connection keeps its own upstream session between its messages.
  handler.connection_forward = [forwarder]() -> SubmitHandler::ConnectionForward {
    Forwarder::Connection connection = forwarder->for_connection();
    SubmitHandler::ConnectionForward out;
    out.forward = [forwarder, send = connection.send](const std::string& bytes,
                                                      const std::string& mail_from,
                                                      const std::vector<std::string>& recipients) {
      send(bytes, mail_from, recipients);
    };
    if (connection.mail) {
      out.mail = [forwarder, mail = connection.mail](const std::string& from, std::size_t size,
                                                     bool body_8bit, bool smtputf8) {
        return mail(from, size, body_8bit, smtputf8);
      };
      out.rcpt = [forwarder, rcpt = connection.rcpt](const std::string& to) { return rcpt(to); };
      out.reset = [forwarder, reset = connection.reset] { reset(); };
    }
    return out;
  };
  handler.smtp_password_chars = character_count(settings.password);
  try {
    handler.credentials = submit_credentials(settings);
  } catch (const std::exception& error) {
    // No helper password to be had (the secret store is unusable): the helper still runs, and
    // lets nobody in rather than everybody.
    agent::log_event("auto-seal-login-unavailable",
                     {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
    handler.credentials = {};
  }
  handler.upstream_is_gmail =
      settings.graph_token.empty() && !settings.graph_sign_in && is_gmail_host(settings.smtp_host);
  handler.refused = refusal_notifier(settings.records_dir());
  handler.login_guessing = login_guessing_notifier(settings.records_dir());
  return handler;
}

SubmitListeners start_submit_server(const SubmitSettings& settings) {
  if (!settings.graph_sign_in && settings.graph_token.empty()) {
    // Messages leave by SMTP: never in clear text to another computer.
    agent::OutboundSettings outbound;
    outbound.enabled = true;
    outbound.smtp_host = settings.smtp_host;
    outbound.starttls = settings.starttls;
    agent::require_private_outbound(outbound);
  }
  SubmitServerOptions options;
  options.listen_host = settings.listen_host;
  options.listen_port = settings.listen_port;
  options.state_dir = settings.records_dir();
  return start_submit_server(options, sealing_handler(settings));
}

namespace {

std::string stored_graph_token(const std::filesystem::path& state_dir) {
  try {
    if (auto token = agent::get_secret(agent::GRAPH_TOKEN, state_dir); token && !token->empty())
      return *token;
  } catch (const std::exception&) {
    // An unreadable store is the same as none here: the environment may still name a token.
  }
  return agent::util::get_env_or_empty("ORVANE_GRAPH_TOKEN");
}

}  // namespace

SubmitSettings submit_settings_for(const agent::AgentConfig& config) {
  SubmitSettings settings;
  if (!config.outbound) return settings;
  const agent::OutboundSettings& outbound = *config.outbound;
  settings.enabled = outbound.enabled;
  settings.listen_host = outbound.listen_host;
  settings.listen_port = outbound.listen_port;
  settings.smtp_host = outbound.smtp_host;
  settings.smtp_port = outbound.smtp_port;
  settings.smtp_user = outbound.smtp_user;
  settings.starttls = outbound.starttls;
  settings.password = outbound.password();
  settings.base_url = config.base_url;
  settings.token = config.token;
  settings.graph_token = stored_graph_token(config.state_dir);
  settings.state_dir = config.state_dir;
  // A mailbox that signs in forwards with the process's one token source, shared with the watch:
  // SMTP with XOAUTH2/OAUTHBEARER, or Graph. A lost sign-in then refuses each message (4xx) and
  // the refusal notice tells the user; nothing leaves without the sign-in.
  if (auto tokens = agent::oauth::shared_token_source(config)) {
    if (config.sign_in->use == "graph") {
      settings.graph_sign_in = std::move(tokens);
    } else {
      settings.sign_in = std::move(tokens);
      if (settings.smtp_user.empty()) settings.smtp_user = config.sign_in->account;
    }
  }
  return settings;
}

HelperLogin helper_login(const std::optional<std::filesystem::path>& config_path) {
  agent::AgentConfig config = agent::load_config(config_path);
  agent::apply_stored_secrets(config);
  const SubmitCredentials credentials = submit_credentials(submit_settings_for(config));
  if (!credentials.user.empty())
    return {"", "Your mail program logs in to the helper as " + credentials.user +
                    " with the password Orvane uses for your outgoing mail."};
  return {
      credentials.password,
      "Your mail program logs in to the helper with any user name and the Orvane helper password."};
}

SubmitStart maybe_start_submit(const std::optional<std::filesystem::path>& config_path) {
  SubmitStart start;
  try {
    agent::AgentConfig config = agent::load_config(config_path);
    // The state folder holds mail facts and secrets: owner-only, also when an older version
    // (or the user) left it or its files wider.
    agent::util::make_private_tree(config.state_dir);
    agent::apply_stored_secrets(config);
    if (!config.outbound || !config.outbound->enabled) return start;
    start.enabled = true;
    const SubmitSettings settings = submit_settings_for(config);
    start.listeners.emplace(start_submit_server(settings));
    // The address the mail program must be pointed at: the one really bound (the configured
    // port, the first loopback address).
    const LocalSubmitServer& bound = *start.listeners->servers().front();
    const std::string address = bound.host() == "::1" ? "[::1]:" + std::to_string(bound.port())
                                                      : "127.0.0.1:" + std::to_string(bound.port());
    start.status = "Watching inbound. Auto-seal listening on " + address + ".";
    agent::log_event("auto-seal-listen", {{"host", bound.host() == "::1" ? "::1" : "127.0.0.1"},
                                          {"port", bound.port()}});
  } catch (const std::exception& error) {
    start.enabled = true;
    start.listeners.reset();
    start.status = std::string("Watching inbound. Auto-seal helper failed: ") + error.what();
    agent::log_event("auto-seal-listen-failed",
                     {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
  }
  return start;
}

}  // namespace orvane::agent
