// The command line's sign-in options: which provider, and the browser flow for Microsoft.
#include "agent/cli/options.cpp"  // NOLINT(bugprone-suspicious-include)

#include <gtest/gtest.h>

namespace orvane::agent::cli {
namespace {

TEST(SignInOptions, TheProviderAndTheBrowserAreReadAndOddLinesRefused) {
  const Options device = parse_options({"--sign-in", "microsoft"});
  EXPECT_EQ(device.command, Command::sign_in);
  EXPECT_EQ(device.sign_in_provider, "microsoft");
  EXPECT_FALSE(device.sign_in_browser);
  // The flag is tried after and before the sign-in pair, so parsing must not depend on --sign-in
  // having been seen when --browser is met.
  for (const auto& line : std::vector<std::vector<std::string>>{
           {"--sign-in", "microsoft", "--browser"}, {"--browser", "--sign-in", "google"}}) {
    const Options browser = parse_options(line);
    EXPECT_EQ(browser.command, Command::sign_in);
    EXPECT_TRUE(browser.sign_in_browser);
  }
  struct Case {
    std::vector<std::string> line;
    const char* words;
  };
  // In the third line --browser stands where the provider should be. It must not be taken as a
  // provider name, so it gets the same "needs the provider" message as the unknown name in the
  // fourth.
  for (const Case& c :
       {Case{{"--once", "--browser"}, "--browser goes with --sign-in"},
        Case{{"--sign-in", "microsoft", "--browser", "--browser"}, "--browser given twice"},
        Case{{"--sign-in", "--browser"}, "needs the provider"},
        Case{{"--sign-in", "yahoo"}, "needs the provider"}}) {
    try {
      parse_options(c.line);
      // Reached only when parse_options returns normally. Without it, a line that was wrongly
      // accepted would pass unnoticed.
      ADD_FAILURE() << c.words;
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  EXPECT_NE(usage().find("--sign-in microsoft [--browser]"), std::string::npos);
}

}  // namespace
}  // namespace orvane::agent::cli
