/*
 * Checks the exact text that the VPD output routines print for given records, and what they report
 * through their return value or the global prc. A Capture redirects the routines' output stream
 * into a string, which each test then compares as a whole. The first three tests pass hand-made
 * records straight to the line and stanza printers. The last one fills the store and the global
 * kavu list first, so it also covers how a switch, its frame and the kavu entries are joined.
 */
#include <gtest/gtest.h>

#include "NetVpd.h"
#include "VpdFixture.h"
#include "VpdOutput.h"

using namespace vpdfix;

namespace {

// Captures what the output routines print.
struct Capture {
    std::ostringstream os;
    Capture()
    {
        // The routines print through this global pointer, so a Capture must exist before the first
        // call; prc is global too and is zeroed to give the test a known start.
        tagOut = &os;
        prc = 0;
    }
    ~Capture() { tagOut = &std::cout; }
    std::string text() const { return os.str(); }
};

}  // namespace

// A location needs a nonzero frame or cage: 0 5 still prints, while 0 0 prints nothing and sets
// prc to 1.
TEST(VpdOutput, ShortLineForms)
{
    Capture c;
    outputmtms(mtms("5310-B5M", "0000001"), loc(CHASSIS, 3, 9));
    outputmtms(mtms("5310-B5M", "0000001"), loc(CHASSIS, 0, 5));
    EXPECT_EQ(prc, 0);
    outputmtms(mtms("5310-B5M", "0000001"), loc(CHASSIS, 0, 0));
    EXPECT_EQ(prc, 1);
    // Cleared so that the next check of prc speaks for outputpnsn alone.
    prc = 0;
    // An empty part number keeps its separator, which is why two blanks are expected before SN1.
    outputpnsn(mtms("5310-B5M", "0000001"), "", "SN1", "CC1");
    outputpnsn(mtms("5310-B5M", "0000001"), "PN1", "SN1", "CC1");
    EXPECT_EQ(prc, 0);
    // With part and serial number both empty, CC1 alone earns no line, so six calls leave four
    // lines.
    outputpnsn(mtms("5310-B5M", "0000001"), "", "", "CC1");
    EXPECT_EQ(prc, 1);
    EXPECT_EQ(c.text(),
              "3 9 5310-B5M*0000001\n"
              "0 5 5310-B5M*0000001\n"
              "5310-B5M*0000001  SN1 CC1\n"
              "5310-B5M*0000001 PN1 SN1 CC1\n");
}

TEST(VpdOutput, SwitchFruStanzas)
{
    Capture c;
    mtms sw("5310-B5M", "0000001");
    // Blanks inside a number go as well as those around it: " PN 1 " prints as PN1 and "S N1" as
    // SN1. The description keeps its blank.
    EXPECT_EQ(outputfruSW(fru("Switch Planar", " PN 1 ", "FN1", "S N1", "PL01", "P1"), sw), 0);
    // The description passed here is replaced by Dist Conv Asm VTN, whereas the next record, PN1
    // at P1-C18, keeps its own.
    EXPECT_EQ(outputfruSW(fru("ignored", "PN2", "FN2", "SN2", "PN14", "P1-C17"), sw), 0);
    EXPECT_EQ(outputfruSW(fru("DC Assembly", "PN3", "FN3", "SN3", "PN1", "P1-C18"), sw), 0);
    // A record without a FRU number or without a part number returns 1 and adds no stanza.
    EXPECT_EQ(outputfruSW(fru("No FRU number", "PN4", "", "SN4", "PL01", "P1"), sw), 1);
    EXPECT_EQ(outputfruSW(fru("No part number", "", "FN5", "SN5", "PL01", "P1"), sw), 1);
    EXPECT_EQ(c.text(),
              "*FC ????????\n*DS Switch Planar\n*PN PN1\n*EC EC1\n*FN FN1\n*SN SN1\n"
              "*YL U5310.B5M.0000001-P1\n*CC PL01\n"
              "*FC ????????\n*DS Dist Conv Asm VTN\n*PN PN2\n*EC EC1\n*FN FN2\n*SN SN2\n"
              "*YL U5310.B5M.0000001-P1-C17\n*CC PN14\n"
              "*FC ????????\n*DS DC Assembly\n*PN PN3\n*EC EC1\n*FN FN3\n*SN SN3\n"
              "*YL U5310.B5M.0000001-P1-C18\n*CC PN1\n");
}

TEST(VpdOutput, PowerFruStanzas)
{
    Capture c;
    mtms fr("5310-A2K", "0000004");
    // The first three descriptions are expected to be replaced by fixed texts, while XX01 keeps
    // Other Power FRU. Part numbers are not printed here.
    outputfruBPA(fru("Controller", "PN1", "FN1", "SN1", "RGA1", "P1-C1"), fr);
    outputfruBPA(fru("Distributor", "PN2", "FN2", "SN2", "RGA2", "P1-C4"), fr);
    outputfruBPA(fru("Regulator", "PN3", "FN3", "SN3", "CQ02", "P1-C2"), fr);
    outputfruBPA(fru("Other Power FRU", "PN4", "FN4", "SN4", "XX01", "P1-C9"), fr);
    outputfruBPA(fru("No FRU number", "PN5", "", "SN5", "RGA1", "P1"), fr);
    EXPECT_EQ(c.text(),
              "*FC ????????\n*DS Bulk Pwr Cont 0e\n*YL U1.35-P1-C1\n*SN SN1\n*CC RGA1\n*FN FN1\n*VK ZT4Q\n"
              "*FC ????????\n*DS Bulk Pwr Dist 1e\n*YL U1.35-P1-C4\n*SN SN2\n*CC RGA2\n*FN FN2\n*VK ZT4Q\n"
              "*FC ????????\n*DS Bulk Pwr Reg  2e\n*YL U1.35-P1-C2\n*SN SN3\n*CC CQ02\n*FN FN3\n*VK ZT4Q\n"
              "*FC ????????\n*DS Other Power FRU\n*YL U1.35-P1-C9\n*SN SN4\n*CC XX01\n*FN FN4\n*VK ZT4Q\n");
}

TEST(VpdOutput, NetworkVpdOfASwitchAndItsFrame)
{
    lumotest::TempRoot root;
    fillStore();
    kavu.clear();
    kavu_info_t k1, k2;
    k1.kavumtms = mtms("7315-C03", "KAVU001");
    k2.kavumtms = mtms("7315-C04", "KAVU002");
    // a and b share one mtms, so k1 matches the frame twice and its *V1 line is expected twice.
    // The serial number in other differs, so k2 must not appear.
    bpa_info_t a, b, other;
    a.bpamtms = mtms("5310-B5M", "0000003");
    b.bpamtms = mtms("5310-B5M", "0000003");
    other.bpamtms = mtms("5310-A2K", "0000004");
    k1.bpa = {a, b};      // sees both power assemblies of the frame
    k2.bpa = {other};     // sees another frame only
    kavu = {k1, k2};

    Capture c;
    EXPECT_EQ(outputnetvpdSW(switchRecord(3, 9, "0000001"), frameRecord(3, "5310-B5M", "0000003")), 0);
    EXPECT_EQ(c.text(),
              "*FC ????????\n*DS 4 GB Switch\n*YL U5310.B5M.0000001\n*SE 0000001\n*TM 5310-B5M\n"
              "*MN Orvell\n*N2 Sat Dec 26 10:00:00 2026\n"
              "*V1 \"7315-C03\" \"KAVU001\"\n*V1 \"7315-C03\" \"KAVU001\"\n"
              "*RD \"5310-B5M\" \"0000003\"\n"
              "*FC ????????\n*DS Switch Planar\n*PN PN1\n*EC EC1\n*FN FNPL\n*SN SNPL\n"
              "*YL U5310.B5M.0000001-P1\n*CC PL01\n"
              "*FC ????????\n*DS Dist Conv Asm VTN\n*PN PNDCA1\n*EC EC1\n*FN FNDCA1\n*SN SNDCA1\n"
              "*YL U5310.B5M.0000001-P1-C17\n*CC PN14\n"
              "*FC ????????\n*DS DC Assembly\n*PN PNDCA2\n*EC EC1\n*FN FNDCA2\n*SN SNDCA2\n"
              "*YL U5310.B5M.0000001-P1-C18\n*CC PN1\n"
              "*FC ????????\n*DS Riser Card\n*PN PNR0\n*EC EC1\n*FN FNR0\n*SN SNR0\n"
              "*YL U5310.B5M.0000001-P1-C1\n*CC RS01\n"
              "*CB \"U5310.B5M.0000001-P1-C1-T1\" \"U5310.B5M.0000002-P1-C16-T1\"\n"
              "*CB \"U5310.B5M.0000001-P1-C1-T2\" \"\"\n"
              "*FC ????????\n*DS Riser Card\n*PN PNR15\n*EC EC1\n*FN FNR15\n*SN SNR15\n"
              "*YL U5310.B5M.0000001-P1-C16\n*CC RS16\n"
              "*CB \"U5310.B5M.0000001-P1-C16-T1\" \"U9125-F2A.0000555-P1-H1-Q\"\n"
              "*CB \"U5310.B5M.0000001-P1-C16-T2\" \"U5310.B5M.0000001-P1-C8-T2\"\n");

    // This takes the output over from c, whose text has already been compared.
    Capture p;
    EXPECT_EQ(outputnetvpdBPA(frameRecord(3, "5310-B5M", "0000003")), 0);
    EXPECT_EQ(p.text(),
              "*FC ????????\n*VC 5.0\n*DS MT/M Serial VPD\n*YK BPA\n*YL U1.35\n*SE 0000003\n"
              "*TM 5310-B5M\n*VK ZT4Q\n"
              "*FC ????????\n*DS Bulk Pwr Cont 0e\n*YL U1.35-P1-C1\n*SN SNBPC1\n*CC RGA1\n*FN FNBPC1\n*VK ZT4Q\n"
              "*FC ????????\n*DS Bulk Pwr Reg  2e\n*YL U1.35-P1-C2\n*SN SNBPR10\n*CC CQ02\n*FN FNBPR10\n*VK ZT4Q\n"
              "*FC ????????\n*DS Bulk Pwr Dist 1e\n*YL U1.35-P1-C4\n*SN SNBPD12\n*CC RGA2\n*FN FNBPD12\n*VK ZT4Q\n"
              "*FC ????????\n*DS Bulk Pwr Cont 0e\n*YL U1.35-P2-C1\n*SN SNBPC2\n*CC RGA1\n*FN FNBPC2\n*VK ZT4Q\n");
    // kavu is global and would otherwise carry these entries into later tests.
    kavu.clear();
}
