/*
 * Runs the first-send probes in a fixed order and turns the outcome into a text report.
 * run_first_send calls one operation per probe name and, once one is red, records the rest as
 * skipped without calling them. The mail probe holds a small SMTP conversation with the helper
 * over a plain stream, and the verify probe follows HTTP redirects itself so that it can check
 * each address before calling it. The probe functions turn standard exceptions into red probes, so
 * a failure reaches first_send_report as text. No state is shared between calls.
 */
#include "agent/autoseal/first_send.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <stdexcept>

#include "agent/autoseal/activity.hpp"
#include "agent/autoseal/error.hpp"
#include "agent/settings/services.hpp"
#include "agent/util/encoding.hpp"
#include "agent/util/http.hpp"
#include "agent/util/socket.hpp"
#include "agent/util/tls_stream.hpp"

namespace orvane::agent {
namespace {

using std::chrono::milliseconds;

constexpr const char* kSkippedAfterRed = "skipped; earlier probe failed";
constexpr const char* kNotRun = "not run in this session";
// The hop counter starts at 0, so hops 0 to 4 may follow a redirect and the request at hop 5 must
// give the final answer: six requests at most.
constexpr int kMaxRedirects = 5;

Probe passed(std::string_view id, std::string detail) {
  return Probe{std::string(id), true, std::move(detail)};
}
Probe failed(std::string_view id, std::string detail) {
  return Probe{std::string(id), false, std::move(detail)};
}

std::string host_port(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

// ---- SMTP, just enough to hand the helper one message ----

struct Reply {
  int code = 0;
  std::string text;  // the lines' texts joined by spaces

  std::string line() const { return std::to_string(code) + (text.empty() ? "" : " " + text); }
};

// Collects one whole reply, which may span several lines. "250-localhost" followed by "250 AUTH
// PLAIN" gives code 250 and text "localhost AUTH PLAIN": the dash means more lines follow, and a
// space or a bare three-digit code ends the reply. The code of the last line is the one kept.
Reply read_reply(util::Stream& stream) {
  Reply reply;
  for (;;) {
    const std::string line = stream.read_line(64 * 1024);
    const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2]));
    // Checked before std::stoi below, which therefore sees exactly three digits and cannot throw.
    if (!coded || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      throw util::StreamError("the helper answered something that is not SMTP: " +
                              line.substr(0, 80));
    }
    reply.code = std::stoi(line.substr(0, 3));
    if (line.size() > 4) reply.text += (reply.text.empty() ? "" : " ") + line.substr(4);
    if (line.size() == 3 || line[3] == ' ') return reply;
  }
}

Reply command(util::Stream& stream, const std::string& line) {
  stream.write_all(line + "\r\n");
  return read_reply(stream);
}

// A command other than DATA got an answer it should not have: from 500 up the helper has
// plainly received and judged our mail (a refusal still proves the path), below that it has not.
Probe unexpected_answer(const std::string& what, const Reply& reply) {
  // Tested ahead of the general case because 530 is also above 500 but deserves its own text; it
  // is the expected outcome when no login was given.
  if (reply.code == 530)
    return passed("mail_data", "helper is listening and asks for a login (530)");
  if (reply.code >= 500)
    return passed("mail_data", "helper received MAIL/DATA (" + std::to_string(reply.code) + ")");
  return failed("mail_data", what + " answered " + reply.line());
}

// Called only once a probe result exists. The catch keeps a failed QUIT from reaching the caller's
// handler, which would replace a green result with a red one.
void quit_quietly(util::Stream& stream) {
  try {
    command(stream, "QUIT");
    stream.close();
  } catch (const std::exception&) {
    // The verdict is already in; a helper that hangs up first changes nothing.
  }
}

// Goes through greeting, EHLO, optional login, MAIL, RCPT and DATA in the order SMTP requires and
// returns at the first answer that settles the verdict. It leaves the stream open on return,
// because the caller sends QUIT.
Probe smtp_conversation(util::Stream& stream, const std::optional<ProbeLogin>& login) {
  const Reply greeting = read_reply(stream);
  if (greeting.code != 220) return unexpected_answer("the greeting", greeting);
  const Reply ehlo = command(stream, "EHLO localhost");
  if (ehlo.code != 250) return unexpected_answer("EHLO", ehlo);
  if (login) {
    // AUTH PLAIN wants a zero byte, the user, a zero byte and the password; nothing before the
    // first zero byte means no separate authorization identity. The zero bytes are added as
    // characters because a string literal would end at them.
    std::string plain;
    plain += '\0';
    plain += login->user;
    plain += '\0';
    plain += login->password;
    const Reply auth = command(stream, "AUTH PLAIN " + util::base64_encode(plain));
    std::fill(plain.begin(), plain.end(), '\0');
    // Does not go through unexpected_answer, which would turn a 535 into a pass. A wrong login has
    // to be red, since the user's mail program would fail the same way.
    if (auth.code != 235)
      return failed("mail_data", "the helper refused the login (" + auth.line() +
                                     "); use the user name and password the Mail app window names");
  }
  const Reply mail = command(stream, std::string("MAIL FROM:<") + PROBE_ADDRESS + ">");
  if (mail.code != 250) return unexpected_answer("MAIL FROM", mail);
  const Reply rcpt = command(stream, std::string("RCPT TO:<") + PROBE_ADDRESS + ">");
  // 251 also accepts the recipient, with a promise to forward. Any other answer is red even from
  // 500 up, unlike at MAIL FROM.
  if (rcpt.code != 250 && rcpt.code != 251) {
    return failed("mail_data", std::string("the helper refused every recipient (") + PROBE_ADDRESS +
                                   ": " + rcpt.line() + ")");
  }
  const Reply data = command(stream, "DATA");
  // MAIL and RCPT have been accepted by now, so whatever the helper answers to DATA proves that
  // the mail path works; the code goes into the detail text.
  if (data.code != 354)
    return passed("mail_data", "helper received DATA (" + std::to_string(data.code) + ")");
  // The probe message has no line that starts with ".", so it goes out as it is.
  stream.write_all(probe_message() + ".\r\n");
  // This answer comes after the full message was written. A refusal such as 554 is therefore still
  // green, with its code shown.
  const Reply done = read_reply(stream);
  if (done.code != 250)
    return passed("mail_data", "helper received DATA (" + std::to_string(done.code) + ")");
  return passed("mail_data", "MAIL/DATA accepted");
}

// ---- HTTP redirects ----

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a Location header points to, seen from `base`.
std::string resolve_location(const std::string& base, const std::string& location) {
  if (location.starts_with("https://") || location.starts_with("http://")) return location;
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos) throw AutosealError("cannot follow a redirect from " + base);
  if (location.starts_with("//")) return base.substr(0, scheme_end + 1) + location;
  const auto path_start = base.find('/', scheme_end + 3);
  const std::string origin = base.substr(0, path_start);
  if (location.starts_with('/')) return origin + location;
  std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

std::string VERIFY() { return verify_page_url(); }

// The skipped test matters: probes after a red one are stored with ok false as well, and they are
// not the cause of the stop.
std::optional<Probe> WizardResult::first_red() const {
  for (const Probe& probe : probes) {
    if (!probe.skipped && !probe.ok) return probe;
  }
  return std::nullopt;
}

bool WizardResult::ok() const {
  if (first_red()) return false;
  return std::all_of(probes.begin(), probes.end(),
                     [](const Probe& p) { return p.skipped || p.ok; });
}

Probe probe_listen(const std::string& host, int port, milliseconds timeout) {
  const std::string where = host_port(host, port);
  try {
    // Must come before the cast to 16 bits, which would wrap: 68061 would become 2525 and probe
    // the wrong port.
    if (port < 1 || port > 65535) throw std::invalid_argument("no such port");
    util::net::close_socket(
        util::net::connect_tcp(host, static_cast<std::uint16_t>(port), timeout));
    return passed("listen", where + " is listening");
  } catch (const std::exception& error) {
    // The socket layer names the address itself; the line already does, so keep only the reason.
    std::string reason = error.what();
    const std::string prefix = "cannot connect to " + where + ": ";
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    return failed("listen", where + " is not listening (" + reason + ")");
  }
}

Probe probe_mail_data(const std::string& host, int port, milliseconds timeout,
                      const std::optional<ProbeLogin>& login) {
  try {
    if (port < 1 || port > 65535)
      throw std::invalid_argument("no such port: " + std::to_string(port));
    util::StreamOptions options;
    options.host = host;
    options.port = static_cast<std::uint16_t>(port);
    options.security = util::StreamSecurity::plain;  // the helper's hop never leaves this computer
    options.connect_timeout = timeout;
    options.read_timeout = timeout;
    std::unique_ptr<util::Stream> stream = util::connect_stream(options);
    Probe probe = smtp_conversation(*stream, login);
    quit_quietly(*stream);
    return probe;
  } catch (const std::exception& error) {
    return failed("mail_data", error.what());
  }
}

Probe probe_verify_hint(const std::optional<std::string>& url, milliseconds timeout) {
  try {
    // Resolved inside the try block, so an override that VERIFY() rejects becomes a red probe.
    std::string target = url ? *url : VERIFY();
    // One deadline covers all hops. With 8 seconds in total, a first answer after 3 seconds leaves
    // at most 5 for the rest, so a chain of redirects cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int hop = 0;; ++hop) {
      // A redirect is followed only to an address we would call in the first place: never from
      // HTTPS down to plain HTTP off this computer.
      services::require_allowed_service_url(target, "the verify page address");
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= milliseconds(0))
        throw util::HttpError("the verify page did not answer in time",
                              util::TransportFailure::timed_out, timeout);
      util::HttpRequest request;
      request.url = target;
      request.timeout = left;
      request.connect_timeout = left;
      const util::HttpResponse response = util::http_request(request);
      if (is_redirect(response.status)) {
        const auto location = response.header("Location");
        if (location && !location->empty() && hop < kMaxRedirects) {
          target = resolve_location(target, *location);
          continue;
        }
        // Reached with a usable Location only when the hop limit is used up. A redirect without
        // one falls through and is reported by its status below.
        if (location && !location->empty())
          throw util::HttpError("too many redirects from the verify page");
      }
      if (response.status == 200) {
        return passed("verify_hint",
                      "live check is up; drop the original yourself. Hint is Message-ID, not a "
                      "link in the letter.");
      }
      if (response.status >= 300)
        return failed("verify_hint", "HTTP Error " + std::to_string(response.status));
      return failed("verify_hint", "check HTTP " + std::to_string(response.status));
    }
  } catch (const std::exception& error) {
    return failed("verify_hint", error.what());
  }
}

WizardResult run_first_send(ProbeOperation listen, ProbeOperation mail_data,
                            ProbeOperation provider_accept, ProbeOperation verify_hint) {
  if (!listen) listen = [] { return probe_listen(); };
  // Same order as PROBES, since the loop uses one index for both. A new probe name needs its
  // operation added here at the same position.
  const std::array<const ProbeOperation*, 4> operations{&listen, &mail_data, &provider_accept,
                                                        &verify_hint};
  WizardResult result;
  bool red = false;
  for (std::size_t i = 0; i < PROBES.size(); ++i) {
    const std::string id(PROBES[i]);
    if (red) {
      result.probes.push_back(Probe{id, false, kSkippedAfterRed, true});
      continue;
    }
    const ProbeOperation& operation = *operations[i];
    // A missing operation is stored as ok and leaves red unset, so the probes after it still run.
    if (!operation) {
      result.probes.push_back(Probe{id, true, kNotRun, true});
      continue;
    }
    Probe probe;
    try {
      probe = operation();
    } catch (const std::exception& error) {
      probe = failed(id, error.what());
    }
    red = !probe.ok;
    result.probes.push_back(std::move(probe));
  }
  return result;
}

std::string wizard_copy() {
  std::string check;
  try {
    check = VERIFY();
  } catch (const std::exception& error) {
    check = error.what();  // an override we refuse to call: say so rather than show another address
  }
  return "First consequential send (only recommended first-run).\n"
         "1. Is 127.0.0.1:2525 listening? Orvane desktop must be running.\n"
         "2. Did a test MAIL/DATA reach the helper?\n"
         "3. Did your provider accept the sealed send?\n"
         "4. Open the live check and drop that original. Hint is Message-ID, not a link in the "
         "letter.\n"
         "Stop at the first red light. Recipients install nothing. Do not put a verify URL in the "
         "letter you send.\n"
         "Check: " +
         check + "\n";
}

// The explanation's trailing line feeds are cut and one is put back; each probe line then starts
// with its own, which yields exactly one empty line between the two parts.
std::string first_send_report(const WizardResult& result) {
  std::string copy = wizard_copy();
  while (!copy.empty() && (copy.back() == '\n' || copy.back() == ' ')) copy.pop_back();
  std::string lines = copy + "\n";
  for (const Probe& probe : result.probes) {
    // skipped is looked at first, otherwise probes skipped after a red one would also be marked
    // STOP.
    const char* mark = probe.skipped ? "skip" : probe.ok ? "ok" : "STOP";
    lines += "\n" + std::string(mark) + " " + probe.id + ": " + probe.detail;
  }
  return (result.first_red() ? "Stopped at the first red light.\n"
                             : "First-send probes passed.\n") +
         lines;
}

// The text ends in CRLF, so the "." line sent after it stands on a line of its own, as SMTP needs
// to see the end of the message.
std::string probe_message() {
  return std::string("From: ") + PROBE_ADDRESS + "\r\nTo: " + PROBE_ADDRESS +
         "\r\nSubject: Orvane first-send probe\r\nMessage-ID: " + PROBE_MESSAGE_ID +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\nProbe only. Not a customer letter.\r\n";
}

HelperSettings helper_settings() {
  return HelperSettings{
      LISTEN_HOST, LISTEN_PORT,
      "None on this hop (localhost only). Real TLS is to your provider after Orvane forwards.",
      "your mailbox address (any name with the Orvane helper password)",
      "the password Orvane uses for your outgoing mail; when that account has none of its own "
      "(Microsoft Graph, no SMTP user), the Orvane helper password"};
}

}  // namespace orvane::agent
