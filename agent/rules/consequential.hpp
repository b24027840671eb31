// Payment and account-change language: the words that make unsealed mail worth a warning.
#pragma once

#include <string_view>

namespace orvane::agent {

// True when the subject or the body preview holds payment or account-change language (wire
// transfers, bank or routing details, changed accounts or payment instructions, W-9 requests,
// gift cards, invoices to pay). Letters are compared without regard to case, every phrase must
// stand as whole words, and white space includes the Unicode spaces (e.g. U+00A0). Text that is
// empty or only white space is never consequential. Both arguments are UTF-8.
bool looks_consequential(std::string_view subject, std::string_view body);

}  // namespace orvane::agent
