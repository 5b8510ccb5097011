#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KelmLog.h"
#include "TestSupport.h"

namespace {

// The kelm log opens before main, so the process that writes runs with a
// root of its own; what it wrote last is in the file once it has exited.
TEST(KelmLog, LastRecordsReachTheFileAtExit)
{
    if (std::getenv("KELM_LOG_CHILD") != nullptr) {
        kelmRecord("KelmLog: the last record before exit");
        std::exit(0);
    }
    lumotest::TempRoot root;
    lumotest::Process child("/proc/self/exe", {"--gtest_filter=KelmLog.LastRecordsReachTheFileAtExit"},
                            {{"LUMO_ROOT", root.dir()}, {"KELM_LOG_CHILD", "1"}}, "", root.dir());
    ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.out() << child.err();
    EXPECT_EQ(lumotest::readFile(root.at("/var/lumo/log/TKR_Kelm.log")), "KelmLog: the last record before exit\n");
}

}  // namespace
