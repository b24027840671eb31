// A seal service that bends its answers: it passes each sign request to a real one (the
// stand-in) and changes what comes back in the way the test chose, as a broken or hostile service
// (or something between the helper and it) would. Its other calls pass through unchanged.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::agent {

enum class Bend {
  none,             // the real answer
  altered_letter,   // the letter's IBAN changed and a Bcc header added, then really sealed
  unsealed,         // the letter exactly as sent, with no seal
  seal_below_from,  // the seal field moved below the letter's first header line
  seal_at_end,      // the seal field after the letter's last byte
  header_after,     // the seal in front, then a Bcc header the mail program did not write
  two_seals,        // the seal field twice in front
  bare_lf_seal,     // the seal field with bare LF line ends in front of a CR LF letter
  empty_seal,       // "Orvane-Seal:" with no tags in front
};

// Every bend with a short name, for tables of cases.
struct NamedBend {
  Bend bend;
  const char* name;
};
std::vector<NamedBend> every_bend_that_breaks();

class BentSealService {
 public:
  // `real_base_url`: the seal service that really seals (http://127.0.0.1:<port>).
  explicit BentSealService(std::string real_base_url);
  ~BentSealService();
  BentSealService(const BentSealService&) = delete;
  BentSealService& operator=(const BentSealService&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void bend(Bend how) { bend_ = how; }
  int sign_requests() const { return sign_requests_; }

  // The letter as `how` bends it, given the letter as sent and as really sealed.
  static std::string bent(Bend how, std::string_view raw, std::string_view sealed);

 private:
  std::string real_base_url_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<Bend> bend_{Bend::none};
  std::atomic<int> sign_requests_{0};
};

}  // namespace orvane::agent
