#ifndef BUILDER_RIG_H
#define BUILDER_RIG_H

// Shared pieces of the request-builder tests: a table row per builder call
// with the header and the payload bytes it must produce, and the refusal
// check (the request back on the builder's own queue with its code, nothing
// pending).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"
#include "PktLib.h"
#include "TKR_Glob.h"
#include "TransportRig.h"

namespace builderrig {

constexpr uint32_t OWN_IP = 0x0A010203;
constexpr int OWN_Q = INIT_MSGQ;

inline loc_id_t at(unsigned frame, unsigned cage, unsigned chip = 0)
{
    loc_id_t l;
    l.frame = frame;
    l.uid = cage;
    l.chip = chip;
    return l;
}

struct BuildCase {
    const char* name;
    std::function<int(PktLib&)> build;
    uint8_t type;
    const std::type_info& cls;
    uint32_t vport;
    uint16_t length;
    std::vector<uint8_t> bytes;   // the payload from byte 0
};

class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drainQueues();
        TKR_Glob::setQMV(true);
        TKR_Glob::myip = OWN_IP;
    }
    void TearDown() override
    {
        drainQueues();
        TKR_Glob::setQMV(false);
        TKR_Glob::myip = 0;
    }

    // Runs one row; `family` checks the header values its family shares.
    void runTable(const std::vector<BuildCase>& table, const std::function<void(const MSG&)>& family)
    {
        for (const BuildCase& c : table) {
            SCOPED_TRACE(c.name);
            PktLib pkt(OWN_Q);
            ASSERT_EQ(c.build(pkt), 0);
            ASSERT_EQ(pkt.mlist.size(), 1u) << "one request pending";
            std::unique_ptr<MSG> m(pkt.mlist.front());
            pkt.mlist.clear();
            EXPECT_TRUE(takeAll(OWN_Q).empty()) << "nothing handed back";
            EXPECT_EQ(typeid(*m), c.cls);
            EXPECT_EQ(m->hw.msgtype, c.type);
            EXPECT_EQ(m->hw.vport, c.vport);
            EXPECT_EQ(m->hw.length, c.length);
            EXPECT_EQ(m->hw.id, OWN_Q);
            EXPECT_EQ(m->hw.ip, OWN_IP);
            EXPECT_EQ(m->returncode, 0);
            std::vector<uint8_t> got(m->payload, m->payload + c.bytes.size());
            EXPECT_EQ(got, c.bytes);
            family(*m);
        }
    }

    // The builder must hand its request back at once with `rc`.
    std::unique_ptr<MSG> expectRefused(const std::function<int(PktLib&)>& build, int rc)
    {
        PktLib pkt(OWN_Q);
        EXPECT_EQ(build(pkt), 0);
        EXPECT_TRUE(pkt.mlist.empty()) << "nothing pending";
        EXPECT_TRUE(pkt.reqlist.empty());
        std::vector<MSG*> back = takeAll(OWN_Q);
        EXPECT_EQ(back.size(), 1u);
        if (back.empty()) return nullptr;
        for (size_t i = 1; i < back.size(); ++i) delete back[i];
        EXPECT_EQ(back[0]->returncode, rc);
        EXPECT_EQ(back[0]->hw.id, OWN_Q);
        return std::unique_ptr<MSG>(back[0]);
    }

    // The builder must leave exactly one request pending and nothing on the
    // own queue; the caller gets it.
    std::unique_ptr<MSG> expectPending(const std::function<int(PktLib&)>& build)
    {
        PktLib pkt(OWN_Q);
        EXPECT_EQ(build(pkt), 0);
        EXPECT_TRUE(takeAll(OWN_Q).empty());
        EXPECT_EQ(pkt.mlist.size(), 1u);
        if (pkt.mlist.empty()) return nullptr;
        std::unique_ptr<MSG> m(pkt.mlist.front());
        for (auto i = ++pkt.mlist.begin(); i != pkt.mlist.end(); ++i) delete *i;
        pkt.mlist.clear();
        return m;
    }
};

}  // namespace builderrig

#endif
