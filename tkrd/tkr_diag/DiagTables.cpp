/*
 * Supplies the fixed data of the diagnostics and turns it into answers and register writes. Chip
 * and port numbers are mapped to riser positions, error bits to their names, and a self-test
 * signature is judged against three accepted values. The start and stop lists are a pair around
 * one port self test: the first loads reduced error enables and the test data, the second shuts
 * the test off and puts the original enables back.
 */
#include "DiagDefs.h"

namespace {

// Riser slot of ports 0-1 and of ports 2-3, per chip.
const int riserTbl[CHIPS_PER_BOARD][2] = {{10, 9}, {6, 5}, {14, 13}, {2, 1}, {16, 15}, {4, 3}, {12, 11}, {8, 7}};

const char* const XS = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

}  // namespace

// Chip 2, port 3 uses row {14, 13} at index 3 / 2 = 1 and gives slot 13. Ports above 3 have no
// riser and give -1, as does a negative port, which turns into a large unsigned value.
int riserSlot(unsigned chip, unsigned port)
{
    if (chip >= CHIPS_PER_BOARD || port > 3) return -1;
    return riserTbl[chip][port / 2];
}

int riserPort(unsigned chip, unsigned port)
{
    if (chip >= CHIPS_PER_BOARD || port > 3) return -1;
    return (port & 1) ? 2 : 1;
}

// Row i holds the mask 0x80000000 >> i. Keep this order, since traceFec stops at the first match.
const FecRow FEC[32] = {
    {0x80000000, "LCRC Error"},
    {0x40000000, "LCRC Threshold Error"},
    {0x20000000, "ECRC Error"},
    {0x10000000, "ECRC Threshold Error"},
    {0x08000000, "Receive Buffer Overflow Error"},
    {0x04000000, "TSEQ Number Error"},
    {0x02000000, "Link Synchronization Failure Error"},
    {0x01000000, "Reserved Type Error"},
    {0x00800000, "Missing Header Flit Error"},
    {0x00400000, "Missing Tail Flit Error"},
    {0x00200000, "Receive MC Packet too Long Error"},
    {0x00100000, "Receiver Internal Error"},
    {0x00080000, "Invalid Route Error"},
    {0x00040000, "Receiver Init State Machine Error"},
    {0x00020000, "Data on Disabled VL Error"},
    {0x00010000, "Sender Internal Error"},
    {0x00008000, "Sender Hang Detected Error"},
    {0x00004000, "Missing RSEQ Error"},
    {0x00002000, "Retry Count Threshold Error"},
    {0x00001000, "RSEQ Number Error"},
    {0x00000800, "ECRC/Parity Error on Data"},
    {0x00000400, "Parity Error on TOD"},
    {0x00000200, "Credit Count Overflow Error"},
    {0x00000100, "Rcvd Invalid Pkt Error"},
    {0x00000080, "Central Queue Error"},
    {0x00000040, "Service Error"},
    {0x00000020, "TOD Error"},
    {0x00000010, XS},
    {0x00000008, XS},
    {0x00000004, XS},
    {0x00000002, XS},
    {0x00000001, XS},
};
// A second name for the same array, not a copy.
const FecRow (&W_FEC)[32] = FEC;

bool goodSignature(uint32_t sig) { return sig == 0x02D561D1 || sig == 0x167347E5 || sig == 0xD1C4F2EF; }

const char* const DIAG_EVENT_TEXT =
    "refcodeExt_endptDevs=N/A refcodeExt_riserDevs=N/A serviceClass=S snapFNList=N/A";
const char* const WRAP_EVENT_TEXT = "Res Class:S\nResource Name:SRC";

// The order is part of the protocol: the data register takes eight words in a row at one address,
// so the entries must not be sorted or merged. For port 3 the control words are 0x10800000 and
// 0x10C00000, and the first data word is 0x03000000.
std::vector<zrk_register_t> testStartList(int port, const uint32_t masked[7])
{
    static const uint32_t pattern[6] = {0xAB116733, 0x877ABB43, 0xDD5238B2, 0x87BAEFFF, 0xCC9378DC, 0xCCBD276A};
    const unsigned p = unsigned(port) & 7;
    std::vector<zrk_register_t> w;
    for (unsigned i = 0; i < 7; ++i) w.emplace_back(R_ERREP_23 + i, masked[i]);
    w.emplace_back(R_TEST_CTL, (0x80000000u >> p) | 0x00800000u);
    w.emplace_back(R_TEST_SET_P0 + p, 0x13006C4B);
    w.emplace_back(R_TEST_DATA_P0 + p, p << 24);
    w.emplace_back(R_TEST_DATA_P0 + p, 0x000000FF);
    for (uint32_t x : pattern) w.emplace_back(R_TEST_DATA_P0 + p, x);
    w.emplace_back(R_TEST_CTL, (0x80000000u >> p) | 0x00C00000u);
    return w;
}

std::vector<zrk_register_t> testStopList(int port, const uint32_t en[7])
{
    const unsigned p = unsigned(port) & 7;
    // The control register is zeroed before the enables return.
    std::vector<zrk_register_t> w = {{R_TEST_CTL, 0x80000000u >> p}, {R_RESET_42, 0x80u >> p}, {R_TEST_CTL, 0}};
    for (unsigned i = 0; i < 7; ++i) w.emplace_back(R_ERREP_23 + i, en[i]);
    return w;
}
