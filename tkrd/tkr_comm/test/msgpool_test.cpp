#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "MSG.h"
#include "MsgPool.h"
#include "Tkr_MSG.h"

#ifdef LUMO_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Sizes of a rounded class the messages never use, so that blocks a
// message's delete returns cannot disturb the counts.
constexpr size_t SMALL = 700, SMALL_TOO = 1000;

TEST(MsgPool, KeepsBlocksBySizeAndBoundsWhatItKeeps)
{
    const size_t before = msgpool::idle(SMALL);
    void* a = msgpool::take(SMALL);
    std::memset(a, 0x5A, SMALL_TOO);   // the rounded size is there to write
    msgpool::give(a, SMALL);
    EXPECT_EQ(msgpool::idle(SMALL), before + 1);
    // A size of the same rounded size takes the same block back.
    void* b = msgpool::take(SMALL_TOO);
    EXPECT_EQ(b, a);
    EXPECT_EQ(msgpool::idle(SMALL), before);
    msgpool::give(b, SMALL_TOO);

    // Past KEEP idle blocks a returned block goes back to the heap.
    std::vector<void*> held;
    for (size_t i = 0; i < msgpool::KEEP + 3; ++i) held.push_back(msgpool::take(SMALL));
    for (void* p : held) msgpool::give(p, SMALL);
    EXPECT_EQ(msgpool::idle(SMALL), msgpool::KEEP);

    // Sizes above the largest class, and null, are the heap's.
    void* big = msgpool::take(msgpool::MAX_SIZE + 1);
    msgpool::give(big, msgpool::MAX_SIZE + 1);
    EXPECT_EQ(msgpool::idle(msgpool::MAX_SIZE + 1), 0u);
    msgpool::give(nullptr, SMALL);
    EXPECT_EQ(msgpool::idle(SMALL), msgpool::KEEP);
}

#ifdef LUMO_POOL_ASAN
TEST(MsgPool, IdleBlocksArePoisoned)
{
    char* p = static_cast<char*>(msgpool::take(SMALL));
    msgpool::give(p, SMALL);
    EXPECT_TRUE(__asan_address_is_poisoned(p + sizeof(void*)));
    EXPECT_TRUE(__asan_address_is_poisoned(p + SMALL - 1));
    char* q = static_cast<char*>(msgpool::take(SMALL));
    ASSERT_EQ(q, p);
    EXPECT_FALSE(__asan_address_is_poisoned(q));
    EXPECT_FALSE(__asan_address_is_poisoned(q + SMALL_TOO - 1));
    msgpool::give(q, SMALL);
}
#endif

// The warm list serves every message only while all classes round to one
// block size.
TEST(MsgPool, MessageClassesShareOneBlockSize)
{
    const size_t sizes[] = {sizeof(MSG),           sizeof(HW_MSG),           sizeof(SwJtagRead_MSG),
                            sizeof(SwJtagMask_MSG), sizeof(DcaRiserBist_MSG), sizeof(GetSmaVpd_MSG),
                            sizeof(GetSmaLinkInfo_MSG), sizeof(SCOMRegister_MSG), sizeof(Tkr_MSG)};
    const size_t first = (sizes[0] + msgpool::GRANULE - 1) / msgpool::GRANULE;
    for (size_t s : sizes) {
        EXPECT_LE(s, msgpool::MAX_SIZE);
        EXPECT_EQ((s + msgpool::GRANULE - 1) / msgpool::GRANULE, first) << s;
    }
}

// A message built in a block another class left behind starts as a new
// one: payload zero, family and class fields set by their constructors.
TEST(MsgPool, ReusedBlockGivesAFreshMessage)
{
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<MSG>> dirty;
        for (int i = 0; i < 8; ++i) {
            auto* j = new SwJtagRead_MSG();
            std::memset(j->payload, 0xA5, sizeof j->payload);
            j->returncode = 9;
            j->hw.length = 4096;
            j->regvals[3].emplace_back(0x34, 1);
            dirty.emplace_back(j);
        }
        dirty.clear();
        for (int i = 0; i < 8; ++i) {
            std::unique_ptr<DcaRiserBist_MSG> b(new DcaRiserBist_MSG());
            EXPECT_EQ(b->returncode, 0);
            EXPECT_EQ(b->hw.length, 0u);
            EXPECT_EQ(b->busytry, 3);
            EXPECT_EQ(b->dca.cmd, BPA_DCA_PASSTHRU);
            EXPECT_EQ(b->JtagRing, 0);
            for (size_t k = 1; k < MSG::PAYLOAD_SIZE; ++k) ASSERT_EQ(b->payload[k], 0) << k;
            std::unique_ptr<GetSmaLinkInfo_MSG> c(new GetSmaLinkInfo_MSG());
            EXPECT_EQ(c->csp.funcid, 0x80);
            for (size_t k = 1; k < MSG::PAYLOAD_SIZE; ++k) ASSERT_EQ(c->payload[k], 0) << k;
        }
    }
}

// Messages made on one thread and deleted on another, as the queues pass
// them, with blocks also taken and given directly on both.
TEST(MsgPool, MadeOnOneThreadDeletedOnAnother)
{
    std::mutex lock;
    std::deque<MSG*> passed;
    std::atomic<bool> done{false};
    constexpr int N = 4000;
    std::thread maker([&] {
        for (int i = 0; i < N; ++i) {
            MSG* m = (i % 2) ? static_cast<MSG*>(new SwJtagRead_MSG()) : new Tkr_MSG();
            m->hw.seqnum = uint32_t(i);
            m->payload[i % MSG::PAYLOAD_SIZE] = 1;
            void* p = msgpool::take(SMALL);
            std::memset(p, i & 0xFF, SMALL);
            msgpool::give(p, SMALL);
            std::lock_guard<std::mutex> g(lock);
            passed.push_back(m);
        }
        done = true;
    });
    int seen = 0;
    uint32_t next = 0;
    while (seen < N) {
        MSG* m = nullptr;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!passed.empty()) {
                m = passed.front();
                passed.pop_front();
            }
        }
        if (m == nullptr) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(m->hw.seqnum, next++);
        m->payload[0] = 2;
        void* p = msgpool::take(SMALL_TOO);
        std::memset(p, 0x11, SMALL_TOO);
        msgpool::give(p, SMALL_TOO);
        delete m;
        ++seen;
    }
    maker.join();
    EXPECT_TRUE(done);
}

}  // namespace
