#include "agent/util/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane::agent::util {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Setting either also ends glibc's own adjusting of both, so both are set.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEPT_FREE_BYTES));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(KEPT_FREE_BYTES));
#endif
}

}  // namespace orvane::agent::util
