#ifndef SWITCH_EVENT_RIG_H
#define SWITCH_EVENT_RIG_H

// In-process set-up of the switch event tests: this daemon the master, an
// empty device database with two node boards, an empty CEC registry, the
// requests an event queues taken off the output queue and handed back to it
// as their replies, and the event-log records counted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../tkr_comm/test/TransportRig.h"
#include "../../tkr_comm/test/XferRig.h"
#include "CecStates.h"
#include "DCA_MSGs.h"
#include "InitDefs.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "LumoPath.h"
#include "MsgTypes.h"
#include "SwitchEvent.h"
#include "TKR_Glob.h"
#include "TestLoc.h"
#include "Tkr_MSG.h"

namespace swevrig {

inline const bool privateRoot = xferrig::runUnderPrivateRoot();

constexpr unsigned FRAME = 1, CAGE_A = 1, CAGE_B = 3, CEC_FRAME = 10, CEC_CAGE = 1;

inline loc_id_t chipOf(unsigned cage, unsigned chip, unsigned type = NSB)
{
    return lumotest::testLoc(FRAME, cage, chip, type);
}
inline loc_id_t adapter(unsigned chip, unsigned network = 1, unsigned plane = 0)
{
    loc_id_t a = lumotest::testLoc(CEC_FRAME, CEC_CAGE, chip, SMA);
    a.network = network;
    a.plane = plane;
    return a;
}

// Event-log records whose line starts with `head` so far.
inline int records(const std::string& head)
{
    std::string text = lumotest::readFile(lumo::path("/var/lumo/log/notary.log"));
    int n = 0;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++n;
    return n;
}
inline int hwRecords(uint8_t component, uint16_t code)
{
    char head[64];
    std::snprintf(head, sizeof head, "QjSwtHWErrLog %u comp=0x%02x ", unsigned(code), unsigned(component));
    return records(head);
}

using Msgs = std::vector<std::unique_ptr<MSG>>;
inline Msgs taken(int q)
{
    Msgs out;
    for (MSG* m : takeAll(q)) out.emplace_back(m);
    return out;
}

// The registers a request names, in order.
inline std::vector<unsigned> addrsOf(const MSG* m)
{
    std::vector<unsigned> out;
    const std::vector<zrk_register_t>* regs = nullptr;
    if (auto r = dynamic_cast<const SwJtagRead_MSG*>(m)) regs = r->regvals;
    if (auto w = dynamic_cast<const SwJtagWrite_MSG*>(m)) regs = w->regvals;
    if (auto k = dynamic_cast<const SwJtagMask_MSG*>(m)) regs = k->regvals;
    if (regs == nullptr) return out;
    for (unsigned c = 0; c < 8; ++c)
        if (!regs[c].empty()) {
            for (const auto& r : regs[c]) out.push_back(r.addr);
            break;
        }
    return out;
}

// {mask, value} of a masked write on its chip.
inline std::pair<uint32_t, uint32_t> maskOf(const SwJtagMask_MSG* m)
{
    for (unsigned c = 0; c < 8; ++c)
        if (!m->maskvals[c].empty()) return {m->maskvals[c][0].mask, m->maskvals[c][0].value};
    return {0, 0};
}

class SwitchEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateRoot);
        TKR_Glob::myip = 0x0A000001;
        TKR_Glob::setQMV(true);
        TKR_Glob::verifyMode = false;
        DeviceDB::clearAll();
        CecStates::clearAll();
        drainQueues();
        ASSERT_EQ(devDB.createDeviceAndLinkEntries(FRAME, CAGE_A, NSB), 0);
        ASSERT_EQ(devDB.createDeviceAndLinkEntries(FRAME, CAGE_B, NSB), 0);
        initTraceCapture = &trace;
    }
    void TearDown() override
    {
        initTraceCapture = nullptr;
        drainQueues();
        DeviceDB::clearAll();
        CecStates::clearAll();
        TKR_Glob::verifyMode = false;
        TKR_Glob::setQMV(false);
        TKR_Glob::myip = 0;
    }

    // Every queued request answered with `value` (per register index, the
    // same on every chip) and handed to the event; the results.
    std::vector<int> answerAll(SwitchEvent& e, const std::vector<uint32_t>& values = {}, int rc = 0)
    {
        std::vector<int> out;
        for (auto& m : taken(OUTPUT_MSGQ)) out.push_back(answer(e, m.get(), values, rc));
        return out;
    }
    static int answer(SwitchEvent& e, MSG* m, const std::vector<uint32_t>& values = {}, int rc = 0)
    {
        m->returncode = rc;
        if (auto r = dynamic_cast<SwJtagRead_MSG*>(m)) {
            for (auto& chip : r->regvals)
                for (size_t i = 0; i < chip.size(); ++i) chip[i].value = i < values.size() ? values[i] : 0;
            return e.SwJtagReadResp(r);
        }
        if (auto k = dynamic_cast<SwJtagMask_MSG*>(m)) return e.SwJtagMaskResp(k);
        if (auto w = dynamic_cast<SwJtagWrite_MSG*>(m)) return e.SwJtagWriteResp(w);
        return -1;
    }
    static int queued(int q, int type)
    {
        int n = 0;
        for (MSG* m : takeAll(q)) {
            n += m->hw.msgtype == type;
            delete m;
        }
        return n;
    }
    static void setCecState(CecStates::cec_state_t s)
    {
        CS.addCec(adapter(0));
        CS.changeCecState(adapter(0), s);
    }

    std::string trace;
};

}  // namespace swevrig

#endif
