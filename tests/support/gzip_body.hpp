// A body a broken service sends compressed although nobody asked for it: '{"sealed":true}'
// squeezed by gzip. A client that takes it as JSON text meets binary bytes.
#pragma once

#include <string>

namespace orvane::agent {

inline std::string gzip_sealed_true() {
  return std::string(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\x56\x2a\x4e\x4d\xcc\x49\x4d\x51\xb2\x2a\x29"
      "\x2a\x4d\xad\x05\x00\x80\x15\xc9\xd8\x0f\x00\x00\x00",
      35);
}

}  // namespace orvane::agent
