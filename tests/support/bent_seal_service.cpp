/*
 * Runs a local HTTP server that stands between a client and a real seal service. POSTs to other
 * paths are relayed with the real status and body. A sign request is bent at one of two points:
 * the letter is altered before it is forwarded, or the sealed answer is rebuilt by bent() on the
 * way back. The bend and the request count are atomic because tests use them while server threads
 * handle requests.
 */
#include "support/bent_seal_service.hpp"

#include <chrono>
#include <stdexcept>

#include "agent/util/encoding.hpp"
#include "agent/util/json_text.hpp"
#include "support/http_serve.hpp"

namespace orvane::agent {
namespace {

namespace util = agent::util;

// What a fraudster would do to a payment letter: another IBAN, and a copy to themselves.
std::string altered(std::string_view raw) {
  std::string letter = "Bcc: thief@elsewhere.example\r\n" + std::string(raw);
  const std::size_t at = letter.find("DE89");
  // Only the first match changes, and the rest of that number stays; a letter without one gets a
  // whole IBAN line at its end.
  if (at != std::string::npos) {
    letter.replace(at, 4, "GB29");
  } else {
    letter += "IBAN GB29 NWBK 6016 1331 9268 19\r\n";
  }
  return letter;
}

}  // namespace

// Bend::none is left out because it changes nothing; a new bend must be added here by hand.
std::vector<NamedBend> every_bend_that_breaks() {
  return {
      {Bend::altered_letter, "altered letter"},     {Bend::unsealed, "letter unchanged, no seal"},
      {Bend::seal_below_from, "seal below From"},   {Bend::seal_at_end, "seal at the end"},
      {Bend::header_after, "a Bcc after the seal"}, {Bend::two_seals, "two seals"},
      {Bend::bare_lf_seal, "seal with bare LF"},    {Bend::empty_seal, "empty seal"}};
}

std::string BentSealService::bent(Bend how, std::string_view raw, std::string_view sealed) {
  // The seal is found by subtraction: 1200 sealed bytes ending in the 1000 sent make the first 200
  // the seal. Size is compared first because the unsigned difference would wrap.
  if (sealed.size() < raw.size() || sealed.substr(sealed.size() - raw.size()) != raw)
    throw std::runtime_error("the real seal service did not put its seal in front");
  const std::string seal(sealed.substr(0, sealed.size() - raw.size()));
  const std::string letter(raw);
  switch (how) {
    case Bend::none:
    case Bend::altered_letter:
      return std::string(sealed);
    case Bend::unsealed:
      return letter;
    case Bend::seal_below_from: {
      // The 2 steps over CR LF, so the seal starts the second line.
      const std::size_t first = letter.find("\r\n") + 2;
      return letter.substr(0, first) + seal + letter.substr(first);
    }
    case Bend::seal_at_end:
      return letter + seal;
    case Bend::header_after:
      return seal + "Bcc: thief@elsewhere.example\r\n" + letter;
    case Bend::two_seals:
      return seal + seal + letter;
    case Bend::bare_lf_seal: {
      std::string lf;
      for (char c : seal)
        if (c != '\r') lf += c;
      return lf + letter;
    }
    case Bend::empty_seal:
      return "Orvane-Seal:\r\n" + letter;
  }
  return std::string(sealed);
}

BentSealService::BentSealService(std::string real_base_url)
    : real_base_url_(std::move(real_base_url)) {
  server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    httplib::Client real(real_base_url_);
    real.set_read_timeout(std::chrono::seconds(30));
    httplib::Headers headers;
    for (const char* name : {"Authorization", "X-Orvane-Ack"})
      if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
    const bool sign = req.path == "/api/v1/email/sign";
    if (!sign) {
      auto answer = real.Post(req.path, headers, req.body, "application/json");
      res.status = answer ? answer->status : 502;
      if (answer) res.set_content(answer->body, "application/json");
      return;
    }
    // Counted before forwarding, so sign requests that fail count too.
    ++sign_requests_;
    // Read once, so a bend() call during the request cannot mix two bends.
    const Bend how = bend_.load();
    util::Json request = util::parse_json(req.body);
    const std::string raw = util::base64_decode(request["eml_base64"].get<std::string>());
    if (how == Bend::altered_letter) request["eml_base64"] = util::base64_encode(altered(raw));
    auto answer = real.Post(req.path, headers, util::dump_line(request), "application/json");
    if (!answer || answer->status != 200) {
      res.status = answer ? answer->status : 502;
      if (answer) res.set_content(answer->body, "application/json");
      return;
    }
    util::Json sealed = util::parse_json(answer->body);
    // An altered letter was sealed in its changed form, so it no longer ends in raw and bent()
    // would throw.
    if (how != Bend::altered_letter) {
      const std::string letter = util::base64_decode(sealed["eml_base64"].get<std::string>());
      sealed["eml_base64"] = util::base64_encode(bent(how, raw, letter));
    }
    res.status = 200;
    res.set_content(util::dump_line(sealed), "application/json");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  serve_on_loopback(server_, port_, thread_);
}

BentSealService::~BentSealService() {
  // stop() ends the listening loop; without it join() would wait forever.
  server_.stop();
  thread_.join();
}

}  // namespace orvane::agent
