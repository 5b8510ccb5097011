// The bring-up under faults, against the simulator: boards and CECs that
// cannot finish, replies that fail or never come, power events. Whatever
// one part of the fabric does, the rest reaches OPERATIONAL.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestSupport.h"

using namespace lumotest;
using std::chrono::seconds;

namespace {

std::string fabric(const std::string& name) { return std::string(LUMO_SOURCE_DIR) + "/sim/fabrics/" + name; }

const char* kOperational = "TKR_Init state change PROCESS_SMAS -> OPERATIONAL\n";

// A spare board (no riser cabled) beside a cabled one: its riser inventory
// ends its bring-up, and the cabled board and the CEC go on without it.
TEST(InitFaults, UncabledBoardDoesNotHoldBackTheFabric)
{
    const std::string spare = "switch frame=1 cage=3 type=nsb code=0x00030201\n";
    FabricRun f(startedCecsFabric(fabric("nsb1.fab")) + spare, "1 1 1");
    ASSERT_TRUE(f.sim.ready) << f.sim.proc->err();
    ASSERT_TRUE(f.initHas("RiserQueryResp: Riser bytes: 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03\n"))
        << f.initTail();
    ASSERT_TRUE(f.initHas(kOperational)) << f.initTail();
    EXPECT_TRUE(f.eventLogged("QjSystemEventLog 4032 SwtInitEnd 1 1"));
    EXPECT_EQ(readFile(f.log("notary.log")).find("QjSystemEventLog 4031 SwtInitBeg 1 3"), std::string::npos);
    EXPECT_EQ(f.stop(), 0) << f.tkrd->err();
}

}  // namespace
