#include "MsgPool.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef LUMO_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace msgpool {
namespace {

constexpr size_t CLASSES = MAX_SIZE / GRANULE;

struct Idle {
    Idle* next;
};

// Constant-initialised with nothing to undo, so messages deleted during the
// exit's static destruction still find it.
struct Lists {
    std::mutex lock;
    Idle* head[CLASSES + 1] = {};
    size_t count[CLASSES + 1] = {};
};
Lists lists;

size_t classOf(size_t size) { return (size + GRANULE - 1) / GRANULE; }
bool pooled(size_t size) { return size != 0 && classOf(size) <= CLASSES; }

// A fork while the warming thread holds the lock would leave the child's
// lock taken for ever.
void lockForFork() { lists.lock.lock(); }
void unlockAfterFork() { lists.lock.unlock(); }

}  // namespace

void* take(size_t size)
{
    if (!pooled(size)) return ::operator new(size);
    const size_t c = classOf(size);
    {
        std::lock_guard<std::mutex> g(lists.lock);
        if (Idle* b = lists.head[c]) {
            lists.head[c] = b->next;
            --lists.count[c];
            UNPOISON(b, c * GRANULE);
            return b;
        }
    }
    return ::operator new(c * GRANULE);
}

void give(void* p, size_t size)
{
    if (p == nullptr) return;
    if (pooled(size)) {
        const size_t c = classOf(size);
        std::lock_guard<std::mutex> g(lists.lock);
        if (lists.count[c] < KEEP) {
            Idle* b = static_cast<Idle*>(p);
            b->next = lists.head[c];
            lists.head[c] = b;
            ++lists.count[c];
            // The link stays readable: the leak checker follows it.
            POISON(b + 1, c * GRANULE - sizeof(Idle));
            return;
        }
    }
    ::operator delete(p);
}

size_t idle(size_t size)
{
    if (!pooled(size)) return 0;
    std::lock_guard<std::mutex> g(lists.lock);
    return lists.count[classOf(size)];
}

void warm(size_t size, size_t count)
{
    if (!pooled(size) || count == 0) return;
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] { pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork); });
    const size_t bytes = classOf(size) * GRANULE;
    try {
        std::thread([size, count, bytes] {
            for (size_t i = 0; i < count; ++i) {
                void* p = ::operator new(bytes, std::nothrow);
                if (p == nullptr) return;
                std::memset(p, 0, bytes);
                give(p, size);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the blocks come from the heap as they are needed.
    }
}

}  // namespace msgpool
