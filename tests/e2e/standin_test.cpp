// orvane-standin as tests and the local run use it: its request log on standard error stays one
// whole line per request while many requests are served at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/util/files.hpp"
#include "support/standin_process.hpp"
#include "support/temp_dir.hpp"

namespace orvane::agent {
namespace {

TEST(StandinProgram, ConcurrentRequestsLogWholeLines) {
  TempDir dir;
  const std::filesystem::path log = dir.path() / "standin.log";
  StandinProcess standin({.log_path = log});
  constexpr int kClients = 8;
  constexpr int kRequests = 40;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&standin] {
      httplib::Client client("127.0.0.1", standin.port());
      for (int i = 0; i < kRequests; ++i) (void)client.Get("/pricing");
    });
  }
  for (std::thread& t : clients) t.join();
  ASSERT_EQ(standin.stop(), 0);

  const std::regex request_line(R"(orvane-standin: GET /pricing \d{3})");
  const std::regex other_line(R"(orvane-standin: (data folder .+|stopped))");
  std::istringstream lines(util::read_file(log));
  int requests = 0;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, request_line)) {
      ++requests;
    } else {
      EXPECT_TRUE(std::regex_match(line, other_line)) << "torn or unknown line: " << line;
    }
  }
  EXPECT_EQ(requests, kClients * kRequests);
}

}  // namespace
}  // namespace orvane::agent
