#ifndef CEC_RIG_H
#define CEC_RIG_H

// In-process set-up of the CEC bring-up tests: this daemon the master, an
// empty device database and CEC registry, one CEC registered, and the
// requests the objects queue taken off the queues.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CSP_MSGs.h"
#include "CecStates.h"
#include "CspInit.h"
#include "CspMssList.h"
#include "InitGlobals.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TestLoc.h"

namespace cecrig {

constexpr unsigned FRAME = 6, CAGE = 2;

inline loc_id_t sma(unsigned chip) { return lumotest::testLoc(FRAME, CAGE, chip, SMA); }

inline std::vector<MSG*> takeQueued(int q)
{
    std::vector<MSG*> out;
    timeval none = {0, 0};
    MSG* m = nullptr;
    while (MSGtbl::msgtbl[q].MsgReady() && MSGtbl::msgtbl[q].GetMsg(m, &none) == 0) out.push_back(m);
    return out;
}

inline std::vector<int> takeTypes(int q)
{
    std::vector<int> out;
    for (MSG* m : takeQueued(q)) {
        out.push_back(m->hw.msgtype);
        delete m;
    }
    return out;
}

// The same, owned.
using Msgs = std::vector<std::unique_ptr<MSG>>;
inline Msgs queued(int q)
{
    Msgs out;
    for (MSG* m : takeQueued(q)) out.emplace_back(m);
    return out;
}

inline std::vector<int> types(const Msgs& ms)
{
    std::vector<int> out;
    for (auto& m : ms) out.push_back(m->hw.msgtype);
    return out;
}

// What a table request asks for, read back from its payload.
struct TableReq {
    int type = 0;
    unsigned file = 0, offset = 0, size = 0, flag = 0, user1 = 0;
    std::vector<uint8_t> data;  // of a write
};

inline TableReq tableReq(const MSG* m)
{
    TableReq r;
    r.type = m->hw.msgtype;
    r.user1 = m->hw.user1;
    r.file = wire::get32be(m->payload + 8);
    switch (r.type) {
    case CSP_OPENWRITETABLE:
        r.offset = wire::get32be(m->payload + 12);
        r.size = wire::get32be(m->payload + 16);
        r.flag = m->payload[20];
        break;
    case CSP_READTBL:
    case CSP_WRITETBL:
        r.offset = wire::get32be(m->payload + 12);
        r.size = wire::get32be(m->payload + 16);
        if (r.type == CSP_WRITETBL) r.data.assign(m->payload + 20, m->payload + 20 + r.size);
        break;
    case CSP_CLOSETBL: r.flag = m->payload[12]; break;
    default: break;
    }
    return r;
}

// Hands the request back to the object as its reply, the way the dispatch
// does: rc 0, or a service-processor error (rc 7) with status 3; a read
// gets `data` where the decoder puts it.
inline void answer(CSPInit& c, MSG* m, int rc = 0, const std::vector<uint8_t>& data = {})
{
    m->returncode = rc;
    if (rc != 0) m->payload[4] = 3;
    switch (m->hw.msgtype) {
    case CSP_OPENREADTABLE: c.TableOpenReadResp(dynamic_cast<CSP_MSG*>(m)); break;
    case CSP_OPENWRITETABLE: c.TableOpenWriteResp(dynamic_cast<CSP_MSG*>(m)); break;
    case CSP_READTBL: {
        auto* r = dynamic_cast<ReadTableEntries_MSG*>(m);
        if (rc == 0) {
            std::memcpy(r->payload + 20, data.data(), data.size());
            r->dataoffset = r->payload + 20;
            r->bytecount = uint32_t(data.size());
        }
        c.TableReadResp(r);
        break;
    }
    case CSP_WRITETBL: c.TableWriteResp(dynamic_cast<CSP2_MSG*>(m)); break;
    case CSP_CLOSETBL: c.TableCloseResp(dynamic_cast<CSP_MSG*>(m)); break;
    case CSP_BEGINDOWNLOAD: c.CspBeginDownloadResp(dynamic_cast<CSP_MSG*>(m)); break;
    default: break;
    }
}

class CecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TKR_Glob::myip = 0x0A000001;
        TKR_Glob::setQMV(true);
        DeviceDB::clearAll();
        CecStates::clearAll();
        MSS_list::clearAll();
        tablesAwaited.clear();
        drain();
        CS.addCec(sma(0));
    }
    void TearDown() override
    {
        drain();
        tablesAwaited.clear();
        DeviceDB::clearAll();
        CecStates::clearAll();
        TKR_Glob::setQMV(false);
        TKR_Glob::myip = 0;
    }
    static void drain()
    {
        for (int q : {OUTPUT_MSGQ, INIT_MSGQ, ROUTE_MSGQ, RECOV_MSGQ}) takeTypes(q);
    }
};

}  // namespace cecrig

#endif
