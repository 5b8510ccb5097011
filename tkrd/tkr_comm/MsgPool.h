#ifndef MSGPOOL_H
#define MSGPOOL_H

// Blocks for message objects, kept for reuse by size. Every message is a
// little over 4 KB and a bring-up makes and drops them by the thousand: a
// block taken back from here costs neither the heap's search nor the page
// faults of fresh memory (some microseconds per page). Messages are made
// on one thread and deleted on another, so both ends lock.
//
// Sizes are rounded up to GRANULE, so that every message class (4.1 to
// 4.6 KB) shares one list; a size above MAX_SIZE goes to the global heap.
// At most KEEP idle blocks are kept per rounded size, the rest go back to
// the heap. Idle blocks are poisoned for AddressSanitizer.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define LUMO_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_POOL_ASAN 1
#endif
#endif

namespace msgpool {

constexpr size_t GRANULE = 512;
constexpr size_t MAX_SIZE = 8192;
constexpr size_t KEEP = 1024;
// Blocks warm() adds: about the most messages one bring-up holds at once.
constexpr size_t WARM = 512;

// In AddressSanitizer builds messages come from the global heap instead:
// its quarantine shows a use after delete even once the block is reused.
#ifdef LUMO_POOL_ASAN
constexpr bool BYPASSED = true;
#else
constexpr bool BYPASSED = false;
#endif

// A block of at least `size` bytes, aligned as ::operator new aligns.
void* take(size_t size);
// Back with the size it was taken for.
void give(void* p, size_t size);
// Idle blocks kept for `size`'s rounded size.
size_t idle(size_t size);
// Adds `count` blocks for `size`, their pages already touched, from a
// thread of their own, so that the first burst of messages does not pay
// the faults on the thread that builds them. Returns at once.
void warm(size_t size, size_t count);

}  // namespace msgpool

#endif
