// How this program's memory allocator gives freed memory back to the system.
#pragma once

#include <cstddef>

namespace orvane::agent::util {

// Freed memory up to this much per heap is kept for the next message instead of being handed
// back, and blocks below it come from the heaps instead of mappings of their own.
inline constexpr std::size_t KEPT_FREE_BYTES = 4u * 1024 * 1024;

// Called first thing in main(). glibc by default hands the top of a heap back to the system as
// soon as 128 KB of it is free, and gives every block of 128 KB or more a mapping of its own
// (it raises both limits only after such a block has been freed, and never past 32 MB).
// The watch and the relay allocate and free such memory for every message (the message, its
// request body, a fetch buffer, on several threads), so each message paid a page fault per page
// to take the memory again and a TLB flush on every core to give it back. Larger blocks and
// larger free tops still go back at once (the relay also trims after a letter of a MiB or
// more). Elsewhere than glibc this does nothing.
void keep_freed_memory_for_reuse();

}  // namespace orvane::agent::util
