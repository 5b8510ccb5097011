// seatpart against the palsim program with a two-BPA frame: its listings,
// checks and argument answers.
#include <gtest/gtest.h>

#include "warelift_sim.h"

namespace {

using namespace waresys;
using namespace lumotest;

TEST(SeatpartSystem, ListingsAndChecks)
{
    PalsimFrame pf("frame-two-bpa.fab");
    // The part of the file name after "dcf." is the version -lv reports, so this file adds b014 to
    // the 2533 the frame already has.
    writeFile(pf.dcfDir + "dcf.b014", "# b014 20261226\n");
    ToolRun r = pf.run("seatpart", {"-lv"});
    EXPECT_EQ(r.out, "Found Version: 2533.\nFound Version: b014.\n");
    // The listing must leave no /tmp/list_version behind under the private root.
    EXPECT_FALSE(fileExists(pf.root.at("/tmp/list_version")));
    r = pf.run("seatpart", {"-lp"});
    EXPECT_EQ(r.out, "listVports: \n\n found 2 BPCs (on 1 frames) 0x:\t101 (frame: id=1, mtms=9458-100*123456), "
                     "102 (frame: id=1, mtms=9458-100*123456)\n");
    EXPECT_EQ(r.status, 0);
    r = pf.run("seatpart", {"-lf", "-p", "102"});
    // Only the header and entry 0 are matched; the other five FRUs are left open.
    EXPECT_TRUE(has(r.out, "\n found 6 FRUs:\n\tid\ttype\tcage\tucode\n0. id: 0x80\ttype: 0xf6\tcage: 0xff\tucode: 0x100\n"))
        << r.out;
    r = pf.run("seatpart", {"-ld", "-v", "2533", "-t", "46", "-c", "1", "-p", "101"});
    EXPECT_TRUE(has(r.out, "(with requested id/type/cage): 2 were found in DCF and are in need of update.\n\n"
                           " Proceed to install Fru.\n")) << r.out;
    EXPECT_EQ(r.status, 0);
    // No dcf.2534 exists beside 2533 and b014, so the lookup fails with status 1.
    r = pf.run("seatpart", {"-ld", "-v", "2534", "-a", "-p", "101"});
    EXPECT_TRUE(has(r.out, "\n dcf.2534 was not found.\n")) << r.out;
    EXPECT_EQ(r.status, 1);
    // The runs above pass -t and -a separately; giving both here is refused.
    r = pf.run("seatpart", {"-d", "-a", "-t", "46", "-v", "2533", "-p", "101"});
    EXPECT_EQ(r.out.substr(0, 32), "Conflicting parameters. Giveup.\n");
    EXPECT_EQ(r.status, 1);
    r = pf.run("seatpart", {"--i"});
    EXPECT_EQ(r.out.substr(0, 25), "For usage: \n\tseatpart --h");
    r = pf.run("seatpart", {"--h"});
    EXPECT_EQ(r.out.substr(0, 20), "Usage: seatpart --h ");
    r = pf.run("seatpart", {"-x", "1"});
    // The 24 characters end in "Us", enough to show that more text follows the 22-character error
    // line.
    EXPECT_EQ(r.out.substr(0, 24), "Unknown argument: -x.\nUs");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
