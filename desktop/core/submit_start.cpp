// The helper as the desktop starts it: the sealing step and the forward of seal.hpp behind the
// dialogue of submit_dialogue.cpp.
#include <memory>
#include <string>

#include "agent/config.hpp"
#include "agent/diag.hpp"
#include "agent/secrets.hpp"
#include "agent/util/env.hpp"
#include "desktop/core/seal.hpp"
#include "desktop/core/submit.hpp"

namespace orvane::desktop {
namespace {

std::size_t character_count(const std::string& text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // UTF-8 lead bytes
  return count;
}

}  // namespace

SubmitHandler sealing_handler(const SubmitSettings& settings) {
  // Shared by every connection of one start and only read, so a restart with new settings
  // leaves the connections already open on the settings they began with.
  auto shared = std::make_shared<const SubmitSettings>(settings);
  SubmitHandler handler;
  handler.seal = [shared](const std::string& raw) {
    SealResult result = seal_or_original(raw, *shared);
    return SealDecision{std::move(result.bytes), std::string(seal_status_text(result.status))};
  };
  handler.forward = [shared](const std::string& bytes, const std::string& mail_from,
                             const std::vector<std::string>& recipients) {
    forward_smtp(bytes, mail_from, recipients, *shared);
  };
  handler.smtp_password_chars = character_count(settings.password);
  return handler;
}

SubmitListeners start_submit_server(const SubmitSettings& settings) {
  SubmitServerOptions options;
  options.listen_host = settings.listen_host;
  options.listen_port = settings.listen_port;
  return start_submit_server(options, sealing_handler(settings));
}

namespace {

std::string stored_graph_token(const std::filesystem::path& state_dir) {
  try {
    if (auto token = agent::get_secret(agent::GRAPH_TOKEN, state_dir); token && !token->empty()) return *token;
  } catch (const std::exception&) {
    // An unreadable store is the same as none here: the environment may still name a token.
  }
  return agent::util::get_env_or_empty("ORVANE_GRAPH_TOKEN");
}

}  // namespace

SubmitStart maybe_start_submit(const std::optional<std::filesystem::path>& config_path) {
  SubmitStart start;
  try {
    agent::AgentConfig config = agent::load_config(config_path);
    agent::apply_stored_secrets(config);
    if (!config.outbound || !config.outbound->enabled) return start;
    start.enabled = true;
    const agent::OutboundSettings& outbound = *config.outbound;
    SubmitSettings settings;
    settings.enabled = true;
    settings.listen_host = outbound.listen_host;
    settings.listen_port = outbound.listen_port;
    settings.smtp_host = outbound.smtp_host;
    settings.smtp_port = outbound.smtp_port;
    settings.smtp_user = outbound.smtp_user;
    settings.starttls = outbound.starttls;
    settings.password = agent::util::get_env_or_empty(outbound.password_env);
    settings.base_url = config.base_url;
    settings.token = config.token;
    settings.graph_token = stored_graph_token(config.state_dir);
    settings.state_dir = config.state_dir;
    start.listeners.emplace(start_submit_server(settings));
    // The status and the event name the default address, whatever was configured: that is
    // what the mail-app recipe tells the user to enter.
    start.status = "Watching inbound. Auto-seal listening on 127.0.0.1:2525.";
    agent::log_event("auto-seal-listen", {{"host", "127.0.0.1"}, {"port", 2525}});
  } catch (const std::exception& error) {
    start.enabled = true;
    start.listeners.reset();
    start.status = std::string("Watching inbound. Auto-seal helper failed: ") + error.what();
    agent::log_event("auto-seal-listen-failed",
                     {{"error", error.what()}, {"error_type", agent::error_type_name(error)}});
  }
  return start;
}

}  // namespace orvane::desktop
