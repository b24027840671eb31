// The user's browser in sign-in tests: opens the provider's consent page and follows its redirect
// to our loopback listener, on a thread of its own as a real browser would.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace orvane::agent {

inline void open_in_test_browser(const std::string& url) {
  std::thread([url] {
    const auto path = url.find('/', std::string("http://").size());
    httplib::Client browser(url.substr(0, path));
    browser.set_follow_location(true);
    browser.Get(url.substr(path));
  }).detach();
}

}  // namespace orvane::agent
