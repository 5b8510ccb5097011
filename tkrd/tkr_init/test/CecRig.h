#ifndef CEC_RIG_H
#define CEC_RIG_H

// In-process set-up of the CEC bring-up tests: this daemon the master, an
// empty device database and CEC registry, one CEC registered, and the
// requests the objects queue taken off the queues.

#include <gtest/gtest.h>

#include <vector>

#include "CecStates.h"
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

class CecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TKR_Glob::myip = 0x0A000001;
        TKR_Glob::setQMV(true);
        DeviceDB::clearAll();
        CecStates::CecData.clear();
        MSS_list::clearAll();
        drain();
        CS.addCec(sma(0));
    }
    void TearDown() override
    {
        drain();
        DeviceDB::clearAll();
        CecStates::CecData.clear();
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
