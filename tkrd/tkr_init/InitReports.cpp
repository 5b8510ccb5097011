// The controller's reports in the Init trace log: the initialisation
// snapshot, the network table, the adapter trace, the scratchpad read-back
// and the list dumps.
#include <algorithm>
#include <string>

#include "CSP_MSGs.h"
#include "CspTables.h"
#include "CecSum.h"
#include "InitGlobals.h"
#include "InitLog.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"

namespace {

// Formats state held elsewhere in the controller as trace text. The summary walks devDB, CS and
// CecSum and asks countSmasInMap for each CEC's share of EPmap; the dumps walk the object's own
// lists or decode the payload of a reply message. Empty tables and short replies shorten the
// output instead of stopping the caller. Two reports leave state behind: summaryReport clears
// printSummary, and PrintSwInitList keeps its text in swInitPrint for the next call.
const std::string kDashes(82, '-');

}  // namespace

// Probes EPmap for chips 0 to 7 of the CEC and counts those for which getEPinfo returns 0. With
// chips 0 and 3 in the map the result is 2.
unsigned int TKR_Init::countSmasInMap(loc_id_t cec)
{
    TKR_Glob::Trace("unsigned int TKR_Init::countSmasInMap(loc_id_t)");
    // cec is a by-value copy, so what this lookup sets in it does not reach the caller; a network
    // of 0 afterwards ends the count at 0.
    devDB.getNetworkPlane(cec);
    if (cec.network == 0) return 0;
    unsigned n = 0;
    for (unsigned c = 0; c < 8; ++c) {
        loc_id_t l = cec;
        l.type = SMA;
        l.chip = c;
        if (EPmap.getEPinfo(l) == 0) ++n;
    }
    return n;
}

void TKR_Init::summaryReport()
{
    TKR_Glob::Trace("void TKR_Init::summaryReport()");
    traceit(kDashes + "\n");
    traceit("                       Initialization Snapshot\n");
    tracef("Current Initialization state: %s\nTopology Recognition has%s run\n", stateString(state),
           TopoRecognized ? "" : " not");

    std::list<sw_sum> sums;
    int uninit = 0, miswires = 0;
    devDB.SwitchSummary(sums, uninit, miswires);
    tracef("Total switch boards: %d\tUninitialized switch boards: %d\tTotal Miswires: %d\n", int(sums.size()), uninit,
           miswires);

    // 4095 stands for a step that has not run; other values, 0 included, are printed as its last
    // return code.
    if (idNetworksRC == 4095)
        tracef("\nNetwork Identification has %s\n", "not run");
    else
        tracef("\nNetwork Identification has run. Last idNetworks() rc: %d\n", idNetworksRC);

    int n = devDB.numNetworks();
    tracef("Networks defined: %d\n", n);
    for (int net = 1; net <= n; ++net) tracef("Network %d: %d planes\n", net, int(devDB.numPlanes(net).size()));
    if (n != 0) traceit("\n");

    if (!sums.empty()) {
        traceit("\nSwitch Link summary:\n");
        for (const auto& s : sums)
            tracef("f%d-%d Good: s2s %d\tonboard %d\tsw-to-sma %d\tBad: s2s %d\tonboard %d\tsw-to-sma %d\tmiswired %d\n",
                   int(s.loc.frame), int(s.loc.uid), s.s2sok, s.onboardok, s.smaok, s.s2serr, s.onboarderr, s.smaerr,
                   s.miswires);
    }

    std::list<loc_id_t> cecs;
    CS.getCecList(cecs);
    if (!cecs.empty()) {
        traceit("\nCEC summary:\n");
        unsigned i = 0;
        for (const auto& cec : cecs) {
            // CecSum::sumData is matched to the CEC list by position, not by location, so i must
            // advance once for each CEC. A CEC beyond the end of the vector gets a default
            // CecSumData instead of an out-of-range read.
            CecSumData sum = i < CecSum::sumData.size() ? CecSum::sumData[i] : CecSumData();
            tracef("CEC f%d-%d state: %s\t\tDownload errors: %d Ucode level: %s\n", int(cec.frame), int(cec.uid),
                   CS.CecStateStr(cec), int(sum.tableDownLoadErrors), CS.getUcodeLevel(cec).c_str());
            tracef("    SMAs total %d\tin EPmap %d\n", int(sum.totalSmas), int(countSmasInMap(cec)));
            ++i;
        }
    }
    traceit(kDashes + "\n");
    printSummary = false;
}

void TKR_Init::dumpNetworkTable()
{
    TKR_Glob::Trace("void TKR_Init::dumpNetworkTable()");
    std::list<NetworkTblEntry> nets;
    // A non-zero return and an empty list give the same message.
    if (devDB.ListNetworkTblEntry(nets) != 0 || nets.empty()) {
        traceit("Network Table is empty\n");
        return;
    }
    traceit("Network Table:\n");
    for (const auto& e : nets)
        tracef("network id %d num_planes %d plane_id %d log ISBs %d log NSBs %d log endpoints %d phy ISBs %d phy "
               "NSBs %d phy endpoints %d\n",
               int(e.network_id), int(e.num_planes), int(e.plane_id), int(e.logical.num_ISBs),
               int(e.logical.num_NSBs), int(e.logical.num_endpoints), int(e.physical.num_ISBs),
               int(e.physical.num_NSBs), int(e.physical.num_endpoints));
}

// Prints the 16-byte entries of an adapter's reply in hex, four to a line. The size field sits at
// payload offset 8, and the entries start at offset 42.
void TKR_Init::dumpHcaTrace(GetTraceLog_MSG* m)
{
    TKR_Glob::Trace("void TKR_Init::dumpHcaTrace(GetTraceLog_MSG*)");
    constexpr int HEAD = 32, FIRST = 42, ENTRY = 16;
    int size = wire::get16be(m->payload + 8);
    if (int(m->hw.length) < size) {
        tracef("dumpHcaTrace: Insane value %d for trace data size, packet length is %d\n", size, int(m->hw.length));
        return;
    }
    // A size below the fixed part holds no entries, and entries never run
    // past the bytes the reply carries.
    int data = std::max(size - HEAD, 0);
    // For a size of 160 and a packet length of 170, with a payload area at least that large, data
    // and have are both 128, so 8 entries make two lines. A packet shorter than 42 bytes makes
    // have negative, which the max in the next line turns into 0.
    int have = std::min<int>(m->hw.length, int(MSG::PAYLOAD_SIZE)) - FIRST;
    int entries = std::min(data / ENTRY, std::max(have, 0) / ENTRY);
    tracef("HCA Trace: data size %d, %d trace entries\n", data, entries);
    const uint8_t* p = m->payload + FIRST;
    for (int line = 0; line < entries / 4; ++line) {
        std::string text;
        // Room for two hex digits and the terminating null.
        char hex[3];
        for (int e = 0; e < 4; ++e) {
            for (int b = 0; b < ENTRY; ++b) {
                std::snprintf(hex, sizeof hex, "%02x", p[(line * 4 + e) * ENTRY + b]);
                text += hex;
            }
            text += ' ';
        }
        text += '\n';
        traceit(text);
    }
}

void TKR_Init::printCSPscratchpad(ReadTableEntries_MSG* m)
{
    TKR_Glob::Trace("void TKR_Init::printCSPscratchpad(ReadTableEntries_MSG*)");
    tracef("Read back CSP scratchpad for f%d-%d\n", int(m->hw.loc.frame), int(m->hw.loc.uid));
    if (m->dataoffset == nullptr) return;
    // A chip is printed only when its 8 bytes are wholly present: a bytecount of 20 gives chips 0
    // and 1, since chip 2 would need 24. Counts above 64 are cut to the eight chips.
    unsigned have = std::min<unsigned>(m->bytecount, 64);
    for (unsigned c = 0; c < 8 && (c + 1) * 8 <= have; ++c) {
        const SMAstate_t e = CspScratchpad::decodeEntry(m->dataoffset + c * CspScratchpad::ENTRY);
        tracef("Chip %d: network %d epid %d scn %d valid %d\n", int(c), int(e.network), int(e.epid), int(e.scn),
               int(e.valid));
    }
}

// Formats the list only when swInitPrint reports itself stale, but traces the text on each call,
// so an unchanged list costs no new formatting.
void TKR_Init::PrintSwInitList()
{
    TKR_Glob::Trace("void TKR_Init::PrintSwInitList()");
    StepListing& l = swInitPrint;
    l.of.clear();
    // The key holds nine numbers per board, the same ones the listing prints, so a change in a
    // printed value or in the number of boards shows up in it. A field added to the output belongs
    // here too, or old text could be reused.
    for (const auto& s : SwInitList)
        l.of.insert(l.of.end(), {int(s.locid.network), int(s.locid.plane), int(s.locid.type), int(s.locid.frame),
                                 int(s.locid.uid), int(s.locid.chip), int(s.state), int(s.switch_init_state),
                                 int(s.chip_error_mask)});
    if (l.stale()) {
        l.text.clear();
        appendf(l.text, "\nSwitchInit list (size is %d):\n", int(SwInitList.size()));
        for (const auto& s : SwInitList)
            appendf(l.text, "  nw/p %d/%d type %d f%d-%d chip %d state: %d switch_init_state %02x chip_error_mask %02x\n",
                    int(s.locid.network), int(s.locid.plane), int(s.locid.type), int(s.locid.frame), int(s.locid.uid),
                    int(s.locid.chip), int(s.state), unsigned(s.switch_init_state), unsigned(s.chip_error_mask));
    }
    traceit(l.text);
}

void TKR_Init::PrintSwitchEventList()
{
    TKR_Glob::Trace("void TKR_Init::PrintSwitchEventList()");
    tracef("\nSwitchEvent list (size is %d):\n", int(SwEventList.size()));
    for (auto& e : SwEventList) {
        tracef("  f%d-%d chip %d event_id %02x\n", int(e.locid.frame), int(e.locid.uid), int(e.locid.chip),
               unsigned(e.EventCount));
        e.printACKs();
    }
}

void TKR_Init::PrintSmaACKS()
{
    TKR_Glob::Trace("void TKR_Init::PrintSmaACKS()");
    for (auto& e : SMAEventList) e.printACKs();
}
