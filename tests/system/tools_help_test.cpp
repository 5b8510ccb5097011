// The developer scripts answer -h and --help with what they do and their
// options, and start nothing; an argument they do not take is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace lumotest;

TEST(ToolsHelp, ScriptsSayWhatTheyDo)
{
    TempRoot root;
    struct Case {
        const char* script;
        std::vector<std::string> args;
        int status;
        const char* out;   // a part of standard output
        const char* err;   // a part of standard error
    } cases[] = {
        {"tools/test", {"--help"}, 0, "LUMO_NO_TSAN=1", ""},
        {"tools/test", {"-h"}, 0, "tools/test [ctest arguments...]", ""},
        {"tools/demo", {"--help"}, 0, "--keep leaves the root", ""},
        {"tools/demo", {"-h"}, 0, "tools/demo [--keep]", ""},
        {"tools/demo", {"--bogus"}, 2, "", "unknown argument '--bogus'"},
        {"tools/readme-steps", {"--help"}, 0, "tools/readme-steps [--bin DIR]", ""},
        {"tools/readme-steps", {"--bogus"}, 2, "", "unknown argument '--bogus'"},
    };
    for (const Case& c : cases) {
        Process p(std::string(LUMO_SOURCE_DIR) + "/" + c.script, c.args, {}, "", root.at("/tmp"));
        EXPECT_EQ(p.wait(std::chrono::milliseconds(10000)), c.status) << c.script << " " << c.args[0];
        EXPECT_NE(p.out().find(c.out), std::string::npos) << c.script << " " << c.args[0] << ": " << p.out();
        EXPECT_NE(p.err().find(c.err), std::string::npos) << c.script << " " << c.args[0] << ": " << p.err();
    }
}

}  // namespace
