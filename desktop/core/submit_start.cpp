// The helper as the desktop starts it: the sealing step and the forward of seal.hpp behind the
// dialogue of submit_dialogue.cpp.
#include <memory>
#include <string>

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

}  // namespace orvane::desktop
