// Escaping text for XML and HTML documents we write ourselves (plists, the stand-in's pages).
#pragma once

#include <string>
#include <string_view>

namespace orvane::agent::util {

// The text with "&", "<" and ">" as entities, which is all element text needs; with `quotes`
// also '"' and "'", for text that may stand inside an attribute value.
std::string markup_escape(std::string_view text, bool quotes = false);

}  // namespace orvane::agent::util
