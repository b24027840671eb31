// The "must seal" vendor list: address rules ("billing@vendor.example") and domain rules
// ("@vendor.example"), lower case, no duplicates, first occurrence keeps its place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

// One text of several entries: split at every run of white space, commas and semicolons.
std::vector<std::string> parse_expected_senders(std::string_view raw);

// A list: each item is one entry, never split (so "Billing <billing@v.example>" stays whole and
// becomes "billing@v.example").
std::vector<std::string> parse_expected_senders(const std::vector<std::string>& raw);

// The bare lower-case address: the text inside the first "<...>" pair when there is one,
// trimmed, with stray "<" and ">" removed from both ends. Empty text gives "".
std::string normalize_address(std::string_view value);

}  // namespace orvane::agent
