#ifndef TAGSIFT_VPDFIXTURE_H
#define TAGSIFT_VPDFIXTURE_H

#include <sstream>
#include <string>

#include "Tagsift.h"
#include "TestSupport.h"
#include "vpdDB.h"

// A VPD store under a private root, filled through the daemon's writer:
// frame 3 (5310-B5M, power record and two switches in logical cages 9 and
// 1), frame 4 (5310-A2K, power record only) and CEC (5, 2) with adapters.
namespace vpdfix {

inline loc_id_t loc(unsigned type, unsigned frame, unsigned uid, unsigned chip = 0)
{
    loc_id_t l;
    l.type = type;
    l.frame = frame;
    l.uid = uid;
    l.chip = chip;
    return l;
}

inline fru_stanza fru(const char* ds, const char* pn, const char* fn, const char* sn, const char* cc,
                      const char* yl, const char* ec = "EC1")
{
    return fru_stanza(ds, pn, ec, fn, sn, cc, yl);
}

inline bpaVPD frameRecord(unsigned frame, const char* tm, const char* se)
{
    bpaVPD b;
    b.setLocid(loc(BPA, frame, 255));
    b.setMtms(mtms(tm, se));
    b.setBpc1(fru("Bulk Power Controller", "PNBPC1", "FNBPC1", "SNBPC1", "RGA1", "P1-C1"));
    b.setBpr1(fru("Bulk Power Regulator", "PNBPR10", "FNBPR10", "SNBPR10", "CQ02", "P1-C2"), 0);
    b.setBpd1(fru("Bulk Power Distributor", "PNBPD12", "FNBPD12", "SNBPD12", "RGA2", "P1-C4"), 2);
    b.setBpc2(fru("Bulk Power Controller", "PNBPC2", "FNBPC2", "SNBPC2", "RGA1", "P2-C1"));
    return b;
}

inline chassisVPD switchRecord(unsigned frame, unsigned cage, const char* se)
{
    chassisVPD c;
    c.setLocid(loc(CHASSIS, frame, cage));
    c.setSWmtms(mtms("5310-B5M", se));
    c.setTimestamp("Sat Dec 26 10:00:00 2026");
    c.setSWfru(fru("Switch Planar", " PN 1 ", "FNPL", "SNPL", "PL01", "P1"));
    c.setDca1(fru("anything", "PNDCA1", "FNDCA1", "SNDCA1", "PN14", "P1-C17"));
    c.setDca2(fru("DC Assembly", "PNDCA2", "FNDCA2", "SNDCA2", "PN1", "P1-C18"));
    c.setRiser(fru("Riser Card", "PNR0", "FNR0", "SNR0", "RS01", "P1-C1"), 0);
    c.setNeighbor1(loc(ISB, 3, 1, 4), 0);
    c.setPort1(2, 0);
    // riser 0's second far end is empty
    c.setRiser(fru("Riser Card", "PNR15", "FNR15", "SNR15", "RS16", "P1-C16"), 15);
    c.setNeighbor1(loc(SMA, 5, 2, 0), 15);
    c.setNeighbor2(loc(NSB, 3, 9, 7), 15);
    c.setPort2(3, 15);
    // riser 3 has a part number but no FRU number: no stanza
    c.setRiser(fru("Riser Card", "PNR3", "", "SNR3", "RS04", "P1-C4"), 3);
    return c;
}

inline smaVPD adapterRecord(unsigned chip, const char* sn, loc_id_t nbr)
{
    smaVPD s;
    s.setLocid(loc(SMA, 5, 2, chip));
    s.setCECmtms(mtms("9125-F2A", "0000555"));
    s.setSmafru(fru("Switch Network Adapter", "PNSMA", "FNSMA", sn, "SMA1", "P1-H1"));
    s.setNeighborid(nbr);
    return s;
}

// Writes the standard store; `withCecs` false leaves the adapter table empty.
inline void fillStore(bool withCecs = true)
{
    vpdDB w;
    bpaVPD f3 = frameRecord(3, "5310-B5M", "0000003");
    bpaVPD f4 = frameRecord(4, "5310-A2K", "0000004");
    w.putVPD(f3.getLocid(), &f3);
    w.putVPD(f4.getLocid(), &f4);
    chassisVPD s9 = switchRecord(3, 9, "0000001");
    chassisVPD s1 = switchRecord(3, 1, "0000002");
    w.putVPD(loc(CHASSIS, 3, 9), &s9);
    w.putVPD(loc(CHASSIS, 3, 1), &s1);
    if (withCecs) {
        // group 1 = chips 0, 1, 4, 5; group 2 = 2, 3, 6, 7
        const unsigned chips[] = {0, 1, 4, 5, 2, 3};
        for (unsigned c : chips) {
            std::string sn = "SN" + std::to_string(c);
            smaVPD a = adapterRecord(c, sn.c_str(), loc(NSB, 3, c == 1 ? 7 : 9, c));
            w.putVPD(a.getLocid(), &a);
        }
    }
}

// Runs the tool in this process with `args`, standard output captured.
struct RunResult {
    int code;
    std::string out;
    std::string err;
};

inline RunResult run(std::vector<std::string> args)
{
    args.insert(args.begin(), "tagsift");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::ostringstream captured, diagnostics;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(diagnostics.rdbuf());
    int code = tagsiftMain(static_cast<int>(args.size()), argv.data());
    std::cout.rdbuf(old);
    std::cerr.rdbuf(oldErr);
    return RunResult{code, captured.str(), diagnostics.str()};
}

}  // namespace vpdfix

#endif
