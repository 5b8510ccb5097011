// The 676 adapter errors, built once from column profiles and the rows that
// differ from them. Row order is the row index: the ten LEM blocks (bits
// 0-63, then the pseudo bits), then the three CEC rows.

#include <deque>
#include <string>
#include <vector>

#include "AdapterError.h"

namespace {

// Zero is a marker, not an id: add() tests for it and builds the row's id instead. One profile can
// thus be shared by several rows and still give each its own id. No row can therefore ask for a
// literal id of 0.
constexpr uint32_t OWN = 0;  // eventID: the row's own id from macro and bit

// Every column of a row except macro, bit and name. Profiles and helpers fill it by position, so
// the field order here is part of each initializer. The last six fields are plain integers, and
// swapping two of them compiles without complaint. The order also differs from that of AdaptErr,
// and add() does the reordering.
struct Cols {
    attnType attn;
    policy pol;
    fruType f;
    mruType m;
    extRefcode rc;
    endPointRefcode ep;
    riserRefcode rr;
    uint32_t logType;
    uint32_t eventID;
    uint32_t logT, logI, hotT, hotI;
};

// Used for reserved bits, and also for bits that have a real name but are to be ignored, such as
// the split mode path table rows in fast() and the link status rows in mac(). An R row is
// therefore not proof that the bit is unassigned.
const Cols R{MASK, IGNORE, NA_FRU, NA_MRU, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB6000FF, 1, 1, 1, 1};
const Cols M{MASK, HARDWARE, ADAPTER, TESARIL, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB6000FF, 1, 1, 1, 1};
// Same as M except for the policy, LOG_ONCE in place of HARDWARE; attention and id stay those of a
// masked row.
const Cols O{MASK, LOG_ONCE, ADAPTER, TESARIL, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB6000FF, 1, 1, 1, 1};
const Cols F{MP_FATAL, HARDWARE, ADAPTER, TESARIL, ADPCHP, ALL_CHIP_LINKS, RISERCARD, 0x60, 0xBB600020, 1, 1, 1, 1};
// Same attention, reference codes and id as F. Only the blame differs: policy, FRU and MRU point
// to uCODE instead of the adapter hardware. The event id alone therefore can't tell an F row from
// a U row.
const Cols U{MP_FATAL, uCODE, uCODE_FRU, uCODE_MRU, ADPCHP, ALL_CHIP_LINKS, RISERCARD, 0x60, 0xBB600020, 1, 1, 1, 1};
const Cols C{CHECKSTOP, HARDWARE, ADAPTER, TESARIL, CEC_CAGE, ALL_CEC_LINKS, ALL_CEC_RISERCARDS, 0x60, 0xBB600010, 1, 1, 1, 1};
// C with the CPU side added to the FRU and MRU columns, for errors on the VZ bus where the adapter
// is not the only suspect. Everything else equals C, the id included.
const Cols G{CHECKSTOP, HARDWARE, CPU_ADAPTER, CPU_HIGH_TESARIL_LOW, CEC_CAGE, ALL_CEC_LINKS, ALL_CEC_RISERCARDS, 0x60, 0xBB600010, 1, 1, 1, 1};
// Differs from a default rec() row in the last pair, 5 and 1440 instead of 1 and 1. It serves,
// among others, the correctable ECC rows, whose uncorrectable partners use F.
const Cols H{RECOVERABLE, HARDWARE, ADAPTER, TESARIL, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB600030, 1, 1, 5, 1440};
const Cols W{RECOVERABLE, SOFTWARE, SW, SSW_CSP_CPU, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB600030, 1, 1, 1, 1};
// H with the chip reference code, log type 0x30 and a per-row id. In fast() it covers bits 36 to
// 39, which come out as 0xBB306024 to 0xBB306027.
const Cols P{RECOVERABLE, HARDWARE, ADAPTER, TESARIL, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN, 1, 1, 5, 1440};
const Cols B{MASK, IGNORE, NA_FRU, NA_MRU, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN, 1, 1, 1, 1};
// L and S are the profiles of the pseudo bits from 128 up, which have no place among the 64
// register bits. L is for a register that shows no bits or an odd combination and names no known
// part; S is for a failed SCOM access and does name parts.
const Cols L{ATTN, LOGIC_ERROR, UNKNOWN_FRU, UNKNOWN_MRU, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB6000A0, 1, 1, 1, 1};
const Cols S{ATTN, HARDWARE, ADAPTER_CSP, TESARIL_CSP, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB6000A0, 1, 1, 5, 1440};

// Builds a recoverable row that no profile fits. The defaults match the common case with no
// reference codes and id 0xBB600030. Arguments are positional, so a caller that wants its own id
// or another last pair must spell out everything before it. logT and logI are fixed at 1 here; a
// row needing others writes out its Cols, as ftm() does for bit 31.
Cols rec(policy p, fruType f, mruType m, extRefcode rc = NA_RC, endPointRefcode ep = NA_RCEP,
         riserRefcode rr = NA_RCR, uint32_t logType = 0x60, uint32_t id = 0xBB600030, uint32_t hotT = 1,
         uint32_t hotI = 1)
{
    return {RECOVERABLE, p, f, m, rc, ep, rr, logType, id, 1, 1, hotT, hotI};
}
// A checkstop row with the cage-wide reference codes of C and G. The id is a parameter only
// because two of the closing rows in build() need one other than 0xBB600010.
Cols chk(policy p, fruType f, mruType m, uint32_t id = 0xBB600010)
{
    return {CHECKSTOP, p, f, m, CEC_CAGE, ALL_CEC_LINKS, ALL_CEC_RISERCARDS, 0x60, id, 1, 1, 1, 1};
}
// An F or U row with different blame. Reference codes and id are fixed, so rows made here stay in
// the same id group as F and U.
Cols fatal(policy p, fruType f, mruType m)
{
    return {MP_FATAL, p, f, m, ADPCHP, ALL_CHIP_LINKS, RISERCARD, 0x60, 0xBB600020, 1, 1, 1, 1};
}
// The id stays 0xBB6000FF whatever logType is passed, since logType fills only its own column
// here. A masked row that needs a per-row id must use a profile with OWN, as B does.
Cols mask(policy p, fruType f, mruType m, extRefcode rc = NA_RC, uint32_t logType = 0x60)
{
    return {MASK, p, f, m, rc, NA_RCEP, NA_RCR, logType, 0xBB6000FF, 1, 1, 1, 1};
}
// A MAC link row: reference code of the link, own id of the link kind.
Cols link(attnType a, policy p, fruType f, mruType m, uint32_t hotT = 1, uint32_t hotI = 1)
{
    return {a, p, f, m, ADPRLNK, LINK, RISERCARD, 0x40, OWN, 1, 1, hotT, hotI};
}

struct Entry {
    uint32_t bit;
    std::string name;
    Cols c;
};

// Turns the block lists into finished rows. The rows are built from pointers into names, so the
// two members belong together: a copied Builder would have rows whose name pointers came from the
// original's strings. build() takes it by reference for the same reason to keep a single object.
class Builder {
public:
    std::vector<AdaptErr> rows;

    // Takes bits by value so that the pseudo bits can be appended to a private copy. Rows go out
    // exactly in list order; nothing here sorts, fills gaps or drops duplicates. Each list must
    // therefore hold bits 0 to 63 once, in ascending order, or every later row index shifts.
    void block(uint8_t macro, std::vector<Entry> bits, const std::vector<Entry>& pseudo)
    {
        bits.insert(bits.end(), pseudo.begin(), pseudo.end());
        for (const Entry& e : bits) add(macro, e);
    }
    void add(uint8_t macro, const Entry& e)
    {
        // The name is stored first and the pointer taken from the stored copy, because the Entry
        // passed in is a temporary that is gone once the table is built.
        names.push_back(e.name);
        const char* name = names.back().c_str();
        const Cols& c = e.c;
        // Packs 0xBB, log type, macro and bit into one byte each. The fields don't overlap because
        // macro is 8 bits wide and no bit number exceeds 255. Log type 0x30, macro 0x60 and bit 36
        // give 0xBB306024.
        const uint32_t own = 0xBB000000u | c.logType << 16 | uint32_t(macro) << 8 | e.bit;
        // The braces follow the member order of AdaptErr, not that of Cols: the numbers come
        // first, then attention, policy and the part columns. The fourth value joins macro and
        // bit, so macro 0x60 with bit 36 gives 0x600024. It differs for each row even where
        // profiles share one event id.
        rows.push_back({macro, e.bit, name, uint32_t(macro) << 16 | e.bit, c.logType,
                        c.eventID == OWN ? own : c.eventID, c.logT, c.logI, c.hotT, c.hotI, c.attn, c.pol,
                        c.f, c.m, c.rc, c.ep, c.rr});
    }

private:
    // A deque keeps references to its elements valid on push_back, so each c_str() pointer stays
    // good while more names arrive. A vector would move its strings when it grows, and short names
    // kept inside the string object would move with them.
    std::deque<std::string> names;  // stable storage: rows point into it
};

// Both ends are included: 44 to 47 adds four rows. All of them get the same name and columns, so
// only the bit tells them apart. Reserved stretches need rows too, since the table is indexed by
// position.
void range(std::vector<Entry>& v, uint32_t lo, uint32_t hi, const std::string& name, const Cols& c)
{
    for (uint32_t b = lo; b <= hi; ++b) v.push_back({b, name, c});
}

// The three pseudo rows shared by nine of the ten blocks, always last and in this order. Only the
// SCOM row is a parameter, because the LHS block needs other numbers in it. fast() has extra
// pseudo bits and gets its own list in build().
std::vector<Entry> tail(const Cols& scom)
{
    return {{128, "No bits on", L}, {129, "Unexpected Combination of Bits", L}, {255, "Error trying to Access Register via SCOM", scom}};
}

// Profile choice follows the suspect. Faults inside the LHS use C, while protocol faults on the VZ
// bus, such as bits 10 to 15, use G and add the CPU side. Bits 32 to 35 split by repetition: a
// single parity response is masked as NOISE, while back-to-back responses are a checkstop.
std::vector<Entry> lhs()
{
    std::vector<Entry> v = {
        {0, "Parity error on a packet from the VZ bus", {RECOVERABLE, NOISE, CPU_ADAPTER, CPU_HIGH_TESARIL_LOW, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB600030, 1, 1, 10, 5}},
        {1, "SCOM ring parity error detected", C},
        {2, "Attributes Array Parity Error", C},
        {3, "Invalid VZ slave command TYPE or SIZE", chk(HARDWARE, CPU_ADAPTER_SW, CPU_HIGH_TESARIL_LOW_SSW_LOW)},
        {4, "Write Data Tag Miscompare", G},
        {5, "LHS config reg read multiplexor detected bad parity", C},
        {6, "LHS range register has bad parity", C},
        {7, "LHS config trace register has bad parity", M},
        {8, "LHS non-trace config register has bad parity", C},
        {9, "LHS internal SCOM state machine error", C},
        {10, "First packet indicator missing for 'write data packet' operation from VZ bus", G},
        {11, "Unexpected write data packet received from VZ bus", G},
        {12, "Second write command before data for the first write was fully received", G},
        {13, "First packet indicator missing on a data-only packet received in from the VZ bus", G},
        {14, "Unexpected data-only packet (shows up during write data sequence) from VZ bus", G},
        {15, "VZ Data Only Tag Miscompare", G},
        {16, "LHS Address Range Error", chk(SOFTWARE, SSW_CPU_ADAPTER, SSW_CPU_TESARIL)},
        {17, "VZ Start bits on in back to back VZ cycles", G},
        {18, "VZ Start bit on more than once for data packet", G},
        {19, "DERR line active for write targeted to the SMA", chk(HARDWARE, CPU_ADAPTER, SUE_CS)},
        {20, "On a write to an internal Tesaril register, the TSIZE > 8 bytes", rec(SOFTWARE, SSW_CPU_ADAPTER, SSW_CPU_TESARIL, CEC_CAGE, ALL_CEC_LINKS, ALL_CEC_RISERCARDS)},
        {21, "Invalid sequence detected during SCOM access to LHS", C},
        {22, "LHS SCOM Agent bad parity or bad sequence", C},
        {23, "Write protection violation on an LHS register", rec(SOFTWARE, SW, SSW_MRU)},
        {24, "Attempt to access a hole within the LHS register space", W},
        {25, "Reserved", R},
        {26, "LHS detected writing bad parity to Data Mover", C},
        {27, "Address Alignment Error on access to LHS config space", chk(SOFTWARE, SSW_CSP_CPU_FRU, SSW_CSP_CPU)},
        {28, "Reserved", R},
        {29, "Reserved", R},
        {30, "SCOM sequence error", C},
        {31, "SCOM FSM has entered an illegal state", C},
        {32, "VZ packet that originated from the SCOM logic, VZ Bus returned a single parity response", mask(NOISE, ADAPTER_HIGH_CPU_LOW, TESARIL_HIGH_CPU_LOW)},
        {33, "VZ packet that originated from the SCOM logic, VZ Bus returned back-to-back parity responses", chk(HARDWARE, ADAPTER_HIGH_CPU_LOW, TESARIL_HIGH_CPU_LOW)},
        {34, "VZ packet that originated from the VC logic, VZ Bus returned a single parity response", mask(NOISE, ADAPTER_HIGH_CPU_LOW, TESARIL_HIGH_CPU_LOW)},
        {35, "VZ packet that originated from the VC logic, VZ Bus returned back-to-back parity responses", chk(HARDWARE, ADAPTER_HIGH_CPU_LOW, TESARIL_HIGH_CPU_LOW)},
        {36, "Command that originated from the SCOM logic, the VZ Bus responded with other than ACK, RETRY, PARITY", G},
        {37, "VZ response after PARITY recovery for a packet was not an ACK", G},
        {38, "Command that originated from the VC logic, VZ Bus responded with other than ACK, RETRY, PARITY", G},
        {39, "Reserved", R},
        {40, "Reserved", R},
        {41, "Establishing GTLAR for Tesaril commands timed out", G},
        {42, "TOVZ Ctrl FSM is in the error state", O},
        {43, "TOVZ Ctrl FSM is in an illegal state", C},
    };
    // These four bits only hold the pattern that goes with bit 48. They are ignored so that the
    // error is reported once, by bit 48, and not again for each image bit that happens to be set.
    range(v, 44, 47, "Image of invalid response pattern seen by VZ_RESP_DEC (used with bit 48)", R);
    v.push_back({48, "Invalid VZ response pattern has occurred on VZ bus (see bits 44:47 for image)", G});
    v.push_back({49, "Parity error on the VZ response bus", G});
    v.push_back({50, "Parity error on rcv2tovz Virtual Channel 4 (read) command bus", C});
    v.push_back({51, "Parity error on rcv2tovz Virtual Channel 5 (write) command bus", C});
    v.push_back({52, "Parity error on rcv2tovz Virtual Channel 5 (write) data bus", C});
    range(v, 53, 57, "Reserved", R);
    v.push_back({58, "From VZ bus, Invalid address within Tesaril address space", rec(SOFTWARE, SSW_CPU_ADAPTER, SSW_CPU_TESARIL)});
    v.push_back({59, "Parity error on the SCOM bus", C});
    v.push_back({60, "Control error detected on a rcv2tovz virtual channel", C});
    v.push_back({61, "Error on accessing an SCOM async FIFO from the LHS (Parity or sequence)", C});
    v.push_back({62, "Reserved", R});
    v.push_back({63, "LHS LEM mask parity error", C});
    return v;
}

// The FTM5 block; the FTM6 block is the same with its few differences.
std::vector<Entry> ftm(bool six)
{
    const std::string n = six ? "FTM6" : "FTM5";
    std::vector<Entry> v = {
        {0, n + " Bad Access Error", W},
        {1, n + " Bad Address Error", W},
        {2, n + " Bad SCOM Command", C},
        {3, n + " SCOM Access State Error", C},
        {4, n + " SCOM register or array Parity Error", C},
        {5, n + " SCOM incoming parity error", C},
        {6, n + " SCOM output parity error", C},
        {7, n + " SCOM sequence error", C},
    };
    range(v, 8, 11, "Reserved", R);
    // Only logT and logI differ between the two: 5 and 1440 for FTM5, 1 and 1 for FTM6 through H.
    // The columns are written out because rec() can't set that pair.
    const Cols sendMacHang = six ? H : Cols{RECOVERABLE, HARDWARE, ADAPTER, TESARIL, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB600030, 5, 1440, 5, 1440};
    // Kept apart from v because the reserved rows 8 to 11 must go in between. Bit 40 is the one
    // link row here: it has log type 0x40 and its own id, 0xBB402028 for FTM5 and 0xBB403028 for
    // FTM6. Bit 52 also uses OWN, with log type 0x30.
    const std::vector<Entry> rest = {
        {12, "Echo Seq# parity error", F},
        {13, "Send Packet Retried", mask(HARDWARE, LINK_ADAPTER, LINK_TESARIL)},
        {14, "Bad Route detected", mask(IGNORE, NETWORK_FRU, NETWORK_MRU)},
        {15, "No paths available from lookup table", mask(HARDWARE, NETWORK_FRU, NETWORK_MRU)},
        {16, "Target Logic ID range Error", six ? mask(SOFTWARE, uCODE_SSW_FRU, uCODE_SSW_MRU) : mask(SOFTWARE, SW_uCODE, TESARIL)},
        {17, "Send Packet Dropped", mask(HARDWARE, LINK_ADAPTER_TKR_CSP, LINK_TESARIL_TKR_CSP)},
        {18, n + " Lookup Table Hang", M},
        {19, "TOD Parity Error", F},
        {20, "Send Protocol Intf hang detect", F},
        {21, "Send Protocol bad header (bad pkt_attr or bad hdr length)", rec(uCODE, uCODE_FRU, uCODE_MRU)},
        {22, "Send Protocol Intf buffer overflow", F},
        {23, "Send Buffer pointer parity error", F},
        {24, "Send Buffer data parity error", F},
        {25, six ? "Send Buffer control parity error" : "Send Buffer header parity error", F},
        {26, "Send Buffer (bad sequence - header w/o previous end)", F},
        {27, "Send Buffer (bad sequence - data/end w/o previous header)", F},
        {28, "Send State Machine error", F},
        {29, "Send Seq number parity error", F},
        {30, six ? "Send LUT interface parity error" : "Send Path Table interface parity error", F},
        {31, "Send MAC Intf hang detect", sendMacHang},
        {32, "Reserved", R},
        {33, "Resp tag buffer pointer parity error", F},
        {34, "Resp tag buffer overflow error", F},
        {35, "Resp tag buffer parity error", F},
        {36, "Retry table overflow error", F},
        {37, "Retry table underflow error", F},
        {38, "Retry table parity error", F},
        {39, "Retry table linked list error", F},
        {40, "Bad Echo received (no head or tail signal)", {RECOVERABLE, HARDWARE, LINK_ADAPTER, LINK_TESARIL, ADPRLNK, LINK, RISERCARD, 0x40, OWN, 1, 1, 5, 1440}},
        {41, "Recv Protocol Intf hang detect", F},
        {42, "Recv buffer overflow (wr on full)", F},
        {43, "Recv buffer pointer parity", F},
        {44, "Recv buffer data parity", F},
        {45, "Recv buffer ctl parity", F},
        {46, "Recv bad header", F},
        {47, "Recv Protocol Intf (bad sequence - header w/o previous end)", H},
        {48, "Recv Protocol Intf (bad sequence - data/end w/o previous header)", H},
        {49, "Recv State machine error", F},
        {50, "Recv Seq# Parity Error", F},
        {51, "Echo Seq# Parity Error", F},
        {52, "Recv unconsumed route", rec(SOFTWARE, NETWORK_TKR_FRU, NETWORK_TKR_MRU, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN)},
        {53, "Recv unrecognized packet type (not 0B, 0C, 0F)", rec(LOG_ONCE, ADAPTER, TESARIL)},
        {54, "Recv MAC Intf (bad sequence - header w/o previous end)", O},
        {55, "Recv MAC Intf (bad sequence - data/end w/o previous header)", O},
        {56, "Recv MAC Intf hang detect", M},
        {57, "Reserved", R},
        {58, "Reserved", R},
        {59, "Recv packet dropped", mask(HARDWARE, LINK_FRU, LINK_MRU)},
        {60, "Recv link Intf (data parity)", F},
        {61, n + " reported FAST register parity error", F},
        {62, "Recv link Intf (control signal parity)", F},
        {63, "FTM LEM mask parity error (problem with a reg acc within the LEM)", C},
    };
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}

// Only bits 0 to 15 carry errors, and the LEM parity error sits at bit 15, not at 63 as in several
// other blocks. The 48 reserved rows keep the block at full length, so that the arbiter block
// still starts at row 268.
std::vector<Entry> fem()
{
    std::vector<Entry> v = {
        {0, "Bad register access", W},
        {1, "Bad FEM Address", W},
        {2, "The SCOM command had an invalid combination of bits", C},
        {3, "SCOM access state machine has gone to a bad state", C},
        {4, "Register/array read parity error", C},
        {5, "Incoming data parity error from SCOM ring", C},
        {6, "Parity error on SCOM output port", C},
        {7, "SCOM agent detected sequence error", C},
        {8, "Echo Pkt Dropped (range Error, route pty, data buffer pty)", M},
        {9, "Echo FIFO pointer parity Error", F},
        {10, "Echo FIFO Overflow", F},
        {11, "Echo FIFO data parity", F},
        {12, "Echo State Machine bad state", F},
        {13, "Echo incoming Path Table parity", F},
        {14, "Arbiter hang", rec(LOG_ONCE, NETWORK_ADAPTER, NETWORK_TESARIL, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN)},
        {15, "FEM LEM parity error", C},
    };
    range(v, 16, 63, "Reserved", R);
    return v;
}

// Bits 10 to 31 follow a regular pattern and are computed; the rest is listed by hand. State
// machine, control and parity faults are fatal through F, while the packet type, single flit and
// echo lane errors at bits 37 to 50 are recoverable through H.
std::vector<Entry> arbiter()
{
    std::vector<Entry> v = {
        {0, "DMA Echo Flit Error", F}, {1, "DMA Echo Valid Error", F}, {2, "Reserved", R},
        {3, "Virtual Lane 5 Flit Error", F}, {4, "Virtual Lane 6 Flit Error", F},
        {5, "Virtual Lane 7 Flit Error", F}, {6, "Reserved", R},
        {7, "Virtual Lane 5 Valid Error", F}, {8, "Virtual Lane 6 Valid Error", F},
        {9, "Virtual Lane 7 Valid Error", F},
    };
    // Covers bits 10 to 17, with four lanes per MAC: MAC1 lane 6 gives 10 + 4 + 2 = 16. MAC must
    // be the outer loop for the bits to come out ascending. The counters are unsigned because the
    // braces reject a narrowing conversion from a signed variable to uint32_t.
    for (unsigned mac = 0; mac < 2; ++mac)
        for (unsigned lane = 4; lane <= 7; ++lane)
            v.push_back({10 + mac * 4 + (lane - 4),
                         "MAC" + std::to_string(mac) + " Virtual Lane " + std::to_string(lane) + " State Machine Error", F});
    v.push_back({18, "MAC0 State Machine Error", F});
    v.push_back({19, "MAC1 State Machine Error", F});
    // Four rows for each of lanes 5 to 7, filling bits 20 to 31; lane 6 starts at 20 + 4 = 24 and
    // ends at 27. Lane 4 is left out because it has no arbiter control row: its three rows stand
    // at bits 32 to 34 and would break the step of four.
    for (unsigned lane = 5; lane <= 7; ++lane) {
        const std::string vl = "Virtual Lane " + std::to_string(lane);
        const uint32_t b = 20 + (lane - 5) * 4;
        v.push_back({b, vl + " MAC0 Control Parity Error", F});
        v.push_back({b + 1, vl + " MAC1 Control Parity Error", F});
        v.push_back({b + 2, vl + " Arbiter Control Parity Error", F});
        v.push_back({b + 3, vl + " Parity Error", F});
    }
    const std::vector<Entry> rest = {
        {32, "Virtual Lane 4 MAC0 Control Parity Error", F},
        {33, "Virtual Lane 4 MAC1 Control Parity Error", F},
        {34, "Virtual Lane 4 Parity Error", F},
        {35, "Echo Virtual Lane 5 Arbiter Control Parity Error", F},
        {36, "Echo Virtual Lane 6 Arbiter Control Parity Error", F},
        {37, "Virtual Lane 4 MAC0 Packet Type Error", H},
        {38, "Virtual Lane 5 MAC0 Packet Type Error", H},
        {39, "Virtual Lane 6 MAC0 Packet Type Error", H},
        {40, "Virtual Lane 4 MAC1 Packet Type Error", H},
        {41, "Virtual Lane 5 MAC1 Packet Type Error", H},
        {42, "Virtual Lane 6 MAC1 Packet Type Error", H},
        {43, "Echo MAC0 Single Flit Error", H},
        {44, "Echo MAC1 Single Flit Error", H},
        {45, "Echo MAC0 Virtual Lane Error", H},
        {46, "Echo MAC1 Virtual Lane Error", H},
        {47, "Virtual Lane 7 MAC0 pkt type Error", H},
        {48, "Virtual Lane 7 MAC1 pkt type Error", H},
        {49, "Virtual Lane 7 MAC0 single Flit Error", H},
        {50, "Virtual Lane 7 MAC1 single Flit Error", H},
    };
    v.insert(v.end(), rest.begin(), rest.end());
    range(v, 51, 62, "Reserved", R);
    v.push_back({63, "Arbiter LEM parity error", C});
    return v;
}

std::vector<Entry> fast()
{
    // Shared by the oscillator and TOD rows at bits 17 and 18, which get ids 0xBB306011 and
    // 0xBB306012. It names no FRU or MRU. Pseudo bit 224 in build() covers the redrive oscillator
    // and does name parts.
    const Cols rtod = rec(HARDWARE, NA_FRU, NA_MRU, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN, 5, 1440);
    std::vector<Entry> v = {
        {0, "SCOM Wrong Address Error", W},
        {1, "SCOM Parity Error", C},
        {2, "Packet Response Error", C},
        {3, "SCOM Valid Control Bit Low Error", C},
        {4, "Service Register Write Send Error", rec(SOFTWARE, TKR_FRU, TKR_MRU)},
        {5, "Service/Config Reg Write Protect on Error", rec(SOFTWARE, SSW_FRU, SSW_MRU)},
        {6, "Undefined FSM State Error", C},
        {7, "Reserved", R},
        {8, "SCOM Parity Error", C},
        {9, "SCOM Sequence Error", C},
        {10, "FAST Registers Parity Check", C},
    };
    range(v, 11, 15, "Reserved", R);
    // The last pair is set per row here: 50 and 1440 for bit 16, but 10 and 5 for bit 19, which is
    // treated as NOISE. Bit 19 has to repeat the default arguments of rec() to reach that pair.
    const std::vector<Entry> mid = {
        {16, "TOD Master Rec Error", rec(HARDWARE, NETWORK_FRU, NETWORK_MRU, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN, 50, 1440)},
        {17, "No 75MHz Oscillator", rtod},
        {18, "TOD Invalid Error", rtod},
        {19, "Bad TOD Packet Error", rec(NOISE, ADAPTER, TESARIL, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB600030, 10, 5)},
    };
    v.insert(v.end(), mid.begin(), mid.end());
    range(v, 20, 23, "Reserved", R);
    // Bit 31 is called reserved but uses M, not R, so its policy is HARDWARE and it names the
    // adapter. Replacing it with a reserved range would change those columns.
    const std::vector<Entry> rest = {
        {24, "Write Protect Error on Receive Service Config Reg bit 0", rec(SOFTWARE, SSW_FRU, SSW_MRU)},
        {25, "Service Buffer State Machine Error", C},
        {26, "First Byte Error", rec(LOGIC_ERROR, NETWORK_TKR_FRU, NETWORK_TKR_MRU, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN)},
        {27, "Invalid Control Error", rec(LOG_ONCE, NA_FRU, NA_MRU, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN)},
        {28, "MAC Control Parity Error", F},
        {29, "MAC Data Parity Error", F},
        {30, "Non-Service Packet on Virtual Lane 7", rec(LOG_ONCE, TKR_FRU, TKR_MRU, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN)},
        {31, "Reserved", M},
        {32, "Discard FLIT asserted", M},
        {33, "Range Error", mask(SOFTWARE, SSW_FRU, SSW_MRU)},
        {34, "Path Table (Non-Split Mode) Interface Error", F},
        {35, "Path Table (Non-Split Mode) Uncorrectable Error", F},
    };
    v.insert(v.end(), rest.begin(), rest.end());
    // One row per route, so route 2 is bit 38. A parity error on a route is recoverable, whereas
    // the interface, uncorrectable, logic ID and state machine errors around it are fatal through
    // F.
    for (unsigned r = 0; r < 4; ++r)
        v.push_back({36 + r, "Path Table (Non-Split Mode) Route" + std::to_string(r) + " Parity Error", P});
    v.push_back({40, "Path Table (Non-Split Mode) Target Logic ID", F});
    v.push_back({41, "Path Table (Non-Split Mode) State Machine Error", F});
    v.push_back({42, "Path Table (Non-Split Mode) Correctable Error", H});
    // Passing 0x30 sets the log type column only; the id remains 0xBB6000FF. The bad route rows
    // that follow are masked as well but use B, so they carry ids 0xBB30602C to 0xBB30602F.
    v.push_back({43, "Path Table (Non-Split Mode) No Path", mask(HARDWARE, NETWORK_FRU, NETWORK_MRU, ADPCHP, 0x30)});
    for (unsigned r = 0; r < 4; ++r)
        v.push_back({44 + r, "Path Table (Non-Split Mode) Bad Route" + std::to_string(r), B});
    // Split mode repeats the non-split rows 33 to 47 in the same order, 15 bits higher: No Path is
    // bit 43 there and 58 here. All fifteen rows use R, so these bits are ignored although they
    // have names.
    const std::string sm = "Path Table (Split Mode) ";
    v.push_back({48, sm + "Range Error", R});
    v.push_back({49, sm + "Interface Error", R});
    v.push_back({50, sm + "Uncorrectable Error", R});
    for (unsigned r = 0; r < 4; ++r) v.push_back({51 + r, sm + "Route" + std::to_string(r) + " Parity Error", R});
    v.push_back({55, sm + "Target Logical ID", R});
    v.push_back({56, sm + "State Machine Error", R});
    v.push_back({57, sm + "Correctable Error", R});
    v.push_back({58, sm + "No Path", R});
    for (unsigned r = 0; r < 4; ++r) v.push_back({59 + r, sm + "Bad Route" + std::to_string(r), R});
    v.push_back({63, "FAST LEM parity Error", C});
    return v;
}

std::vector<Entry> ipc0()
{
    // The position in this list is the bit number. Inserting or removing an entry renumbers those
    // after it and makes them collide with, or leave a gap before, bit 14 in the next list. The
    // profiles are held by pointer and copied into an Entry in the loop.
    const std::vector<std::pair<std::string, const Cols*>> b = {
        {"DM AMAC Request Queue Overflow", &U},
        {"DM MMAC Read Request Queue Overflow", &U},
        {"DM MMAC Write Request Queue Overflow", &U},
        {"DM AMAC Request Handler Fatal Error", &F},
        {"DM MMAC Read Request Handler Fatal Error", &F},
        {"DM MMAC Write Request Handler Fatal Error", &F},
        {"DM AMAC Write Data Handler Fatal Error", &F},
        {"DM MMAC Write Data Handler Fatal Error", &F},
        {"DM AMAC Response Handler Fatal Error", &F},
        {"DM AMAC Read Data Handler Fatal Error", &F},
        {"DM MMAC Response Handler Fatal Error", &F},
        {"DM MMAC Read Data Handler Fatal Error", &F},
        {"DM Transaction State Register Fatal Error", &F},
        {"DM Pending Transaction Buffer Fatal Error", &F},
    };
    std::vector<Entry> v;
    for (uint32_t i = 0; i < b.size(); ++i) v.push_back({i, b[i].first, *b[i].second});
    // Fatal like F, but with unknown parts, for the two DM errors that don't show which side
    // failed.
    const Cols unk = fatal(HARDWARE, UNKNOWN_FRU, UNKNOWN_MRU);
    // Bad requests, such as overruns, format errors and range checks, blame uCODE through U;
    // internal faults blame the adapter through F. ECC errors come in pairs, correctable as H and
    // uncorrectable as F, for example bits 48 and 49. Bits 33 and 34 are the same pair with
    // SRAM_TESARIL as the MRU.
    const std::vector<Entry> rest = {
        {14, "DM VZ Retry Parity Error or VZ DERR on Read Data", unk},
        {15, "DM Tag Time Out Error", unk},
        {16, "PM expected header, got data from FTM", F},
        {17, "PM expected data, got header from FTM", F},
        {18, "Payload size mismatch on send port 0", U},
        {19, "Payload size mismatch on send port 1", U},
        {20, "PM Port 0 send request queue overrun", U},
        {21, "PM Port 1 send request queue overrun", U},
        {22, "PM Send Handler Fatal Error", F},
        {23, "PM Send Handler Parity Error", F},
        {24, "PM Recv Handler Fatal Error", F},
        {25, "PM Recv Handler Parity Error", F},
        {26, "Reserved", R},
        {27, "Reserved", R},
        {28, "PMI Internal Fatal Error", F},
        {29, "PMI Internal Parity Error", F},
        {30, "Adapter Memory Range Check", U},
        {31, "AMAC Internal Fatal Error", F},
        {32, "AMAC Internal Parity Error", F},
        {33, "Correctable Adapter Memory ECC Error", rec(HARDWARE, ADAPTER, SRAM_TESARIL, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB600030, 5, 1440)},
        {34, "Uncorrectable Adapter Memory ECC Error", fatal(HARDWARE, ADAPTER, SRAM_TESARIL)},
        {35, "Bad service port address", fatal(uCODE, uCODE_ADAPTER_FRU, uCODE_ADAPTER_MRU)},
        {36, "FM Request Format Error", U},
        {37, "FM Request Queue Overrun", U},
        {38, "FM Script Format Error", U},
        {39, "FM Internal Fatal Error", F},
        {40, "FM Internal Parity Error", F},
        {41, "Correctable Script Ram ECC Error", H},
        {42, "Uncorrectable Script Ram ECC Error", F},
        {43, "Header buffer slot range check", U},
        {44, "Channel buffer slot range check", U},
        {45, "Data transfer buffer slot range check", U},
        {46, "BAC Internal Fatal Error", F},
        {47, "BAC Internal Parity Error", F},
        {48, "Correctable IA read data ecc error", H},
        {49, "Uncorrectable IA read data ecc error", F},
        {50, "Correctable Formatter read data ecc error", H},
        {51, "Uncorrectable Formatter read data ecc error", F},
        {52, "Correctable DM read data ecc error", H},
        {53, "Uncorrectable DM read data ecc error", F},
        {54, "Correctable PM read data ecc error", H},
        {55, "Uncorrectable PM read data ecc error", F},
        {56, "Correctable AM read data ecc error", H},
        {57, "Uncorrectable AM read data ecc error", F},
    };
    v.insert(v.end(), rest.begin(), rest.end());
    range(v, 58, 61, "Reserved", R);
    // The last two rows are checkstops, unlike the fatal rows above: they concern the virtual
    // channel interface and the LEM itself.
    v.push_back({62, "IPC Virtual Channel Interface Error", C});
    v.push_back({63, "IPC0 LEM Parity Error", C});
    return v;
}

// Splits blame between U and F as ipc0() does. The SCOM agent and async array faults at bits 27,
// 28 and 30 to 33 are checkstops, but bit 29, a request to an address hole, is only recoverable
// and blames software. Bit 37 is an injected error, so it names no FRU or MRU.
std::vector<Entry> ipc1()
{
    std::vector<Entry> v = {
        {0, "AI Sequencer request queue overrun", U},
        {1, "AI formatter request queue overrun", U},
        {2, "AI Internal fatal Error", F},
        {3, "AI Internal Parity Error", F},
        {4, "BM Internal fatal error", F},
        {5, "BM Internal parity error", F},
        {6, "BM request format error", U},
        {7, "BM request queue overflow", U},
        {8, "BM delay queue overflow", U},
        {9, "BM channel ref count overflow", U},
        {10, "BM send ref count overflow", U},
        {11, "BM send ref count underflow", U},
        {12, "BM recv ref count overflow", U},
        {13, "BM recv ref count underflow", U},
        {14, "BM block recv error", U},
        {15, "BM channel buffer allocation error", U},
        {16, "BM header ref count overflow", U},
        {17, "SQ Internal Fatal Error", F},
        {18, "SQ Internal Parity Error", F},
        {19, "SQ response queue overflow", U},
        {20, "SQ callback queue overflow", U},
        {21, "SQ unallocated task is scheduled", U},
        {22, "SQ idle request line de-asserted while reset active", U},
        {23, "SQ external IRAM access when not in idle state", F},
        {24, "SQ External Parity Error", F},
        {25, "SQ correctable IRAM ecc error", H},
        {26, "SQ uncorrectable IRAM ecc error", F},
        {27, "SCOM Agent parity error", C},
        {28, "SCOM Agent sequence error", C},
        {29, "SCOM request to address hole", rec(SOFTWARE, SSW_CSP_CPU_FRU, SSW_CSP_CPU)},
        {30, "SCOM parity Error (counters, registers, etc.)", C},
        {31, "SCOM Fatal error", C},
        {32, "Async Arrays Parity Error", C},
        {33, "Async Arrays Sequence Error", C},
        {34, "Parity Error on Data Returned on service point", F},
        {35, "MMIO Queue Timeout Error", fatal(uCODE, uCODE_ADAPTER_FRU, uCODE_TESARIL)},
        {36, "Firmware Detected Error Condition", fatal(uCODE, uCODE_SSW_FRU, uCODE_SSW_MRU)},
        {37, "Injected MP Fatal", fatal(SOFTWARE, NA_FRU, NA_MRU)},
    };
    range(v, 38, 62, "Reserved", R);
    v.push_back({63, "IPC1 LEM Parity Error", C});
    return v;
}

// The LEM parity row is bit 31 here, and bits 32 to 63 are reserved. The interrupt bus rows differ
// in the FRU column: bits 24 and 27 use SERVER_ADAPTER, bit 25 uses ADAPTER_SERVER, so keep the
// two apart when editing.
std::vector<Entry> other()
{
    std::vector<Entry> v = {
        {0, "SCOM write or read to an unused address in 0x0E000 range", W},
        {1, "Parity error on cmd or data from SCOM", C},
        {2, "SCOM response decoded to OTHER SCOM agent", C},
        {3, "Valid is '1' but CTRL is '0' on the first flit of SCOM op", C},
        {4, "Reserved", R},
        {5, "Write Protect On Error", rec(SOFTWARE, SW, SSW_MRU)},
        {6, "The OTHER logic ctrl FSM is in undefined state", C},
        {7, "Reserved", R},
        {8, "Parity error detected in the OTHER SCOM agent", C},
        {9, "Sequence error detected in the OTHER SCOM agent", C},
        {10, "Parity error detected on counters for SCOM Write Async FIFO", C},
        {11, "Parity error detected on counters for SCOM Read Async FIFO", C},
        {12, "Sequence error detected on SCOM Read Async FIFO", C},
        {13, "SCOM Interface Agent Parity Error", C},
        {14, "SCOM Interface Agent Sequence Error", C},
        {15, "SCOM Interface Sequence Error", C},
        {16, "OTHER Sgroup Register Parity Error", C},
    };
    range(v, 17, 23, "Reserved", R);
    v.push_back({24, "Parity response received on the Interrupt bus", chk(HARDWARE, SERVER_ADAPTER, NA_MRU)});
    v.push_back({25, "Invalid response received on the interrupt bus", chk(HARDWARE, ADAPTER_SERVER, NA_MRU)});
    v.push_back({26, "Invalid state detected in the interrupt logic", C});
    v.push_back({27, "Parity Error on IB_INFO for incoming IB_VALID", chk(HARDWARE, SERVER_ADAPTER, NA_MRU)});
    range(v, 28, 30, "Reserved", R);
    v.push_back({31, "Parity error detected on a LEM mask register", C});
    range(v, 32, 63, "Reserved", R);
    return v;
}

// Lists the 32 rows of link 0 and derives link 1 from them at bits 32 to 63. A change to a link 0
// row therefore reaches link 1 too, unless one of the exceptions in the loop overrides it.
std::vector<Entry> mac()
{
    const Cols b0 = link(MASK, IGNORE, LINK_HIGH_ADAPTER_LOW, LINK_HIGH_TESARIL_LOW);
    const Cols b1 = link(RECOVERABLE, NOISE, LINK_HIGH_ADAPTER_LOW, LINK_HIGH_TESARIL_LOW);
    const Cols b6 = link(MASK, LOG_ONCE, ADAPTER, TESARIL);
    const Cols b10 = link(MASK, IGNORE, NETWORK_FRU, NETWORK_MRU);
    const Cols b17 = link(RECOVERABLE, LOG_ONCE, LINK_HIGH_ADAPTER_LOW, LINK_HIGH_TESARIL_LOW);
    // Written out because link() always sets log type 0x40 and a per-row id. Here the log type is
    // 0x60 with the fixed id 0xBB600058, which stands for link 0; the loop below puts in
    // 0xBB600050 for link 1.
    Cols b18{RECOVERABLE, HARDWARE, ADAPTER, TESARIL, ADPRLNK, LINK, RISERCARD, 0x60, 0xBB600058, 1, 1, 5, 1440};
    const std::vector<Entry> link0 = {
        {0, "LCRC Error", b0},
        {1, "LCRC Threshold Error", b1},
        {2, "ECRC Error", b0},
        {3, "ECRC Threshold Error", b1},
        {4, "Receive Buffer Overflow", link(RECOVERABLE, HARDWARE, LINK_HIGH_ADAPTER_LOW, LINK_HIGH_TESARIL_LOW, 5, 1440)},
        {5, "Receive Buffer Underflow", link(MASK, HARDWARE, ADAPTER, TESARIL)},
        {6, "TSEQ Number Error", b6},
        {7, "Link Sync Fail", link(RECOVERABLE, LINK_DOWN, LINK_HIGH_ADAPTER_LOW, LINK_HIGH_TESARIL_LOW, 9, 60)},
        {8, "Reserved Type Error", {MASK, IGNORE, ADAPTER, TESARIL, NA_RC, NA_RCEP, NA_RCR, 0x60, 0xBB600030, 1, 1, 1, 1}},
        {9, "Missing Header Error", link(RECOVERABLE, LOG_ONCE, ADAPTER, TESARIL)},
        {10, "Missing Tail Flit", b10},
        {11, "MAC Receive Internal Error", F},
        {12, "MAC Init State Machine Error", F},
        {13, "Decode Error", link(MASK, NOISE, LINK_HIGH_ADAPTER_LOW, LINK_HIGH_TESARIL_LOW)},
        {14, "Invalid VL Error", b6},
        {15, "Missing RSEQ", b0},
        {16, "Retry Count Threshold", link(RECOVERABLE, NOISE, LINK_HIGH_ADAPTER_LOW, LINK_HIGH_TESARIL_LOW, 3, 5)},
        {17, "RSEQ Number Errors", b17},
        {18, "Parity Error on Data", b18},
        {19, "Parity Error on TOD", b18},
        {20, "Credit Count Overflow", b17},
        {21, "Credit Count Underflow", H},
        {22, "Data Buffer Overflow", F},
        {23, "Data Control Parity Error", F},
        {24, "TOD Control Parity Error", H},
        {25, "MAC Send Fault", F},
        {26, "Hang Detected Error 0", b10},
        {27, "Location ID Error", F},
        {28, "MAC 0 Link Status", R},
        {29, "Reserved", R},
        {30, "Reserved", R},
        {31, "Reserved", R},
    };
    // A copy, so that the loop can read link0 while it appends to v. Appending to the vector being
    // walked could reallocate it and leave the loop with invalid iterators.
    std::vector<Entry> v = link0;
    for (const Entry& e : link0) {
        Entry l1{e.bit + 32, e.name, e.c};
        // Link 1 rows name the link but no riser card. The test on ADPRLNK limits this to link
        // rows: F rows also carry RISERCARD, but with ADPCHP, and must keep it.
        if (l1.c.rr == RISERCARD && l1.c.rc == ADPRLNK) l1.c.rr = NA_RCR;
        // Link 0 bits 1, 3 and 16 moved up by 32. On link 0 the first two have 1 and 1 and the
        // third has 3 and 5; on link 1 all three get 10 and 5.
        if (l1.bit == 33 || l1.bit == 35 || l1.bit == 48) {
            l1.c.hotT = 10;
            l1.c.hotI = 5;
        }
        if (l1.bit == 50 || l1.bit == 51) l1.c.eventID = 0xBB600050;
        if (l1.bit == 58) l1.name = "Hang Detected Error 1";
        if (l1.bit == 60) l1.name = "MAC 1 Link Status";
        // Bit 63 is the copy of reserved bit 31, but the whole register keeps its own parity error
        // there. All columns are replaced, so nothing of the R profile remains.
        if (l1.bit == 63) {
            l1.name = "MAC LEM parity error";
            l1.c = C;
        }
        v.push_back(l1);
    }
    return v;
}

// The order of these calls fixes the row index. A block made with tail() takes 64 + 3 = 67 rows,
// so FTM5 starts at 67 and FAST at 335. FAST has six pseudo rows and takes 70, which puts IPC0 at
// 405 and MAC at 606. The last three rows are 673 to 675.
void build(Builder& t)
{
    // Only the LHS block has 5 and 1440 in the first pair as well, so S is copied and changed here
    // rather than at its definition, where it would alter all the other blocks.
    Cols lhsScom = S;
    lhsScom.logT = 5;
    lhsScom.logI = 1440;
    t.block(0x10, lhs(), tail(lhsScom));
    t.block(0x20, ftm(false), tail(S));
    t.block(0x30, ftm(true), tail(S));
    t.block(0x40, fem(), tail(S));
    t.block(0x50, arbiter(), tail(S));
    // Adds three pseudo bits between the common ones, in ascending order. The combination rows
    // stand for two bits seen together: 144 is a checkstop, as bits 2 and 3 are alone, while 145
    // takes the fatal profile of bit 28, not the LOG_ONCE policy of bit 27.
    t.block(0x60, fast(),
            {{128, "No bits on", L},
             {129, "Unexpected Combination of Bits", L},
             {144, "Combination of bits FAST 2 & 3", C},
             {145, "Combination of bits FAST 27 & 28", F},
             {224, "No 75MHz oscillator (redrive)", rec(HARDWARE, OTHER_ADAPTER, TESARIL, ADPCHP, NA_RCEP, NA_RCR, 0x30, OWN, 5, 1440)},
             {255, "Error trying to Access Register via SCOM", S}});
    t.block(0xA0, ipc0(), tail(S));
    t.block(0xB0, ipc1(), tail(S));
    t.block(0xC0, other(), tail(S));
    t.block(0xD0, mac(), tail(S));
    // These rows belong to no register, so they go through add() one by one, without bits 0 to 63
    // or a tail. Their ids are given outright; OWN would yield 0xBB60FFD0 here. Don't derive the
    // id from the bit: 225 is 0xE1, yet its id ends in E8.
    t.add(0xFF, {208, "Non-SMA Detected Recovered or Special Attention and SMA implicated",
                 {RECOVERABLE_SA, HARDWARE, NA_FRU, NA_MRU, CEC_CAGE, NA_RCEP, NA_RCR, 0x60, 0xBB6000D0, 1, 1, 25, 1440}});
    t.add(0xFF, {224, "Non-SMA Detected Checkstop and SMA implicated", chk(HARDWARE, NA_FRU, NA_MRU, 0xBB6000E0)});
    t.add(0xFF, {225, "Non-SMA Detected Checkstop and SMA not implicated", chk(HARDWARE, NA_FRU, NA_MRU, 0xBB6000E8)});
}

}  // namespace

// Every AdaptTable object shares this one table, built on the first call. The reference stays
// valid until the statics are destroyed at program exit.
const std::vector<AdaptErr>& AdaptTable::rows() const
{
    static Builder t;
    // A static initializer runs once, even when several threads make the first call together, so
    // build() fills the table a single time; called plainly, it would append another 676 rows per
    // call. The comma expression only supplies a value for the variable. It must stay below t,
    // which has to exist before it is filled.
    static const bool built = (build(t), true);
    (void)built;
    return t.rows;
}
