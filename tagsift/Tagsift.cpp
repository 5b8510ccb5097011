/*
 * Parses the command line, runs the one query it selects and turns the outcome into an exit code.
 * parseOptions fills the global opts, processFlags opens the store and lets Query::run pick a
 * method by which options were given, and the methods look up records and print them. Two results
 * travel side by side: rc in Query, where -1 means that no query ran, and the global prc, which
 * becomes the exit code. Failures to reach a data source arrive as exceptions, which tagsiftMain
 * translates.
 */
#include "Tagsift.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <unistd.h>

#include "LocCode.h"
#include "NetVpd.h"
#include "VpdOutput.h"
#include "vpdDB.h"

TagsiftOptions opts;
// Exit code of a run that ends without an exception. Queries set it to 1 when they find nothing,
// and processFlags overwrites it with 2 when run returns -1.
int prc = 0;
std::ostream* tagOut = &std::cout;

namespace {

struct Word {
    const char* text;
    int value;
};

const Word elementWords[] = {{"cec", TS_CEC},       {"switch", TS_SWITCH}, {"bpa", TS_BPA},
                             {"netvpd", TS_NETVPD}, {"all", TS_ALL},       {"physical", TS_PHYSICAL}};
const Word fruWords[] = {{"dca", FRU_DCA},     {"planar", FRU_PLANAR}, {"riser", FRU_RISER},
                         {"adapter", FRU_ADAPTER}, {"bpc", FRU_BPC},   {"bpd", FRU_BPD},
                         {"bpr", FRU_BPR},     {"ibf", FRU_IBF},       {"epo_sw", FRU_EPO_SW}};

// Compares only as many characters as the table word has, so trailing text is accepted: "switches"
// matches "switch". An abbreviation such as "sw" does not match. The first hit wins, so a word
// added here must not begin with an earlier one.
template <std::size_t N>
int matchWord(const Word (&table)[N], const char* arg)
{
    for (const Word& w : table)
        if (std::strncmp(arg, w.text, std::strlen(w.text)) == 0)
            return w.value;
    return -1;
}

// -1 marks an option as absent, so typing -1 as its value has the same effect as leaving it out.
bool given(int v) { return v != -1; }

void line(const std::string& text)
{
    *tagOut << text << '\n';
    tagOut->flush();
}

// One query against an open store; `rc` is the last result, -1 when no
// lookup or output ran.
class Query {
public:
    explicit Query(vpdDB& db) : db(db) {}
    int run();

private:
    void physical();
    void fruAtPosition();
    void fruWithoutPosition();
    void elementMtms();
    void changeCheck();
    void framesSwitches();
    void byMtms();
    void byNetwork();
    void netvpd(int* frames, int* cages);

    vpdDB& db;
    int rc = -1;
};

// The order of the tests is the precedence of the options. Frame with cage beats -t, -t beats a
// frame alone, and -m and -n come last: "-f 3 -c 5 -n 1" asks for one element and ignores the
// network. The chosen method then checks the type; if it has no case for that type, rc stays -1
// and the usage appears.
int Query::run()
{
    const TagsiftOptions& o = opts;
    bool f = given(o.frame), c = given(o.cage), t = o.mtime != -1;
    if (o.type == TS_PHYSICAL)
        physical();
    else if (f && c && given(o.fruid) && given(o.partnum))
        fruAtPosition();
    else if (f && c && given(o.fruid))
        fruWithoutPosition();
    else if (f && c)
        elementMtms();
    else if (t)
        changeCheck();
    else if (f)
        framesSwitches();
    else if (o.mtmsGiven)
        byMtms();
    else if (given(o.network))
        byNetwork();
    else if (o.type == TS_ALL) {
        // Reached only without -f, -m, -n or -t. All three tables are shown, and the result of the
        // last one is returned.
        rc = db.showVPD(CHASSIS_TABLE);
        rc = db.showVPD(SMA_TABLE);
        rc = db.showVPD(BPA_TABLE);
    }
    return rc;
}

void Query::physical()
{
    const TagsiftOptions& o = opts;
    // Leaving rc at -1 makes processFlags print which options are missing.
    if (!given(o.frame) || !given(o.cage))
        return;
    loc_id_t loc;
    loc.frame = static_cast<uint32_t>(o.frame);
    loc.uid = static_cast<uint32_t>(o.cage);
    // Chip, type and port count only together. With one or two of them the chip and type are
    // replaced by 15, and createLocCode finds the stray option in opts or in its port argument.
    if (given(o.chip) && given(o.devtype) && given(o.port)) {
        loc.chip = static_cast<uint32_t>(o.chip);
        loc.type = static_cast<uint32_t>(o.devtype);
    } else {
        loc.chip = 15;
        loc.type = 15;
    }
    std::string code = createLocCode(loc, o.port, LOC_NUMERIC);
    line(code);
    // "error" is the answer to a chip, type or port without the other two:
    // a refused combination, not a location.
    rc = code == "error" ? -1 : 0;
}

// The meaning of the position depends on the part: 0-2 for distributors and regulators, 1 or 2 for
// a DCA, an index below RISERS for risers, and 0-7 for a CEC's adapters.
void Query::fruAtPosition()
{
    const TagsiftOptions& o = opts;
    int h = o.partnum;
    if (o.type == TS_BPA && (o.bpanum == 1 || o.bpanum == 2) &&
        (o.fruid == FRU_BPD || o.fruid == FRU_BPR || o.fruid == FRU_IBF)) {
        bpaVPD b;
        rc = db.getBPAvpd(o.frame, o.cage, b);
        if (o.fruid == FRU_IBF)
            return;
        // A power side has three distributors and three regulators.
        if (h < 0 || h > 2) {
            // The array index below relies on this test. The lookup has already set rc, so the run
            // ends with 1 and not with the usage.
            prc = 1;
            return;
        }
        const fru_stanza& fru = o.fruid == FRU_BPD ? (o.bpanum == 1 ? b.bpd1_fru[h] : b.bpd2_fru[h])
                                                   : (o.bpanum == 1 ? b.bpr1_fru[h] : b.bpr2_fru[h]);
        rc = outputpnsn(b.frame_mtms, fru.pn, fru.sn, fru.cc);
    } else if (o.type == TS_SWITCH && o.fruid == FRU_DCA) {
        chassisVPD sw;
        rc = db.getSwitchvpd(o.frame, o.cage, sw);
        if (h == 1)
            rc = outputpnsn(sw.sw_mtms, sw.dca1_fru.pn, sw.dca1_fru.sn, sw.dca1_fru.cc);
        else if (h == 2)
            rc = outputpnsn(sw.sw_mtms, sw.dca2_fru.pn, sw.dca2_fru.sn, sw.dca2_fru.cc);
    } else if (o.type == TS_SWITCH && o.fruid == FRU_RISER) {
        chassisVPD sw;
        rc = db.getSwitchvpd(o.frame, o.cage, sw);
        if (h >= 0 && h < chassisVPD::RISERS) {
            const fru_stanza& fru = sw.riser[h].riser_fru;
            rc = outputpnsn(sw.sw_mtms, fru.pn, fru.sn, fru.cc);
        } else {
            prc = 1;
        }
    } else if (o.type == TS_SWITCH && o.fruid == FRU_ADAPTER) {
        std::list<smaVPD> smas;
        // Here the position is passed on unchanged as the third lookup argument, without the
        // regrouping done for a CEC below.
        rc = db.getSMAvpd(o.frame, o.cage, static_cast<unsigned>(h), smas);
        if (smas.empty())
            prc = 1;
        for (const smaVPD& s : smas) {
            // What is printed is not the adapter but the switch it is connected to, found by the
            // frame and uid of neighbor_id.
            loc_id_t nbr = s.neighbor_id;
            chassisVPD sw;
            rc = db.getSwitchvpd(nbr.frame, nbr.uid, sw);
            rc = outputmtms(sw.sw_mtms, sw.loc_id);
        }
    } else if (o.type == TS_CEC && o.fruid == FRU_ADAPTER) {
        // No lookup has run yet, so rc is still -1 and a position outside 0-7 ends in the usage.
        if (h < 0 || h > 7)
            return;
        // Splits position 0-7 into an adapter group and an index within that group's list.
        // Positions 0, 1, 4, 5 are entries 0-3 of group 1, and 2, 3, 6, 7 are entries 0-3 of group
        // 2. Position 6, for example, gives group 2 and 6 - 4 = 2, the third record.
        unsigned group = (h == 0 || h == 1 || h == 4 || h == 5) ? 1 : 2;
        int n = h < 2 ? h : (h < 6 ? h - 2 : h - 4);
        std::list<smaVPD> smas;
        rc = db.getSMAvpd(o.frame, o.cage, group, smas);
        auto it = smas.begin();
        // The list may hold fewer records than the position asks for, so the walk stops at its
        // end.
        for (int i = 0; i < n && it != smas.end(); ++i)
            ++it;
        if (it == smas.end())
            return;  // ran and printed nothing
        rc = outputpnsn(it->cec_mtms, it->sma_fru.pn, it->sma_fru.sn, it->sma_fru.cc);
    }
}

void Query::fruWithoutPosition()
{
    const TagsiftOptions& o = opts;
    if (o.type == TS_BPA && (o.bpanum == 1 || o.bpanum == 2) &&
        (o.fruid == FRU_BPC || o.fruid == FRU_EPO_SW)) {
        bpaVPD b;
        rc = db.getBPAvpd(o.frame, o.cage, b);
        if (o.fruid == FRU_EPO_SW)
            return;
        // The -a option picks the power side; the test above has already limited it to 1 or 2.
        const fru_stanza& fru = o.bpanum == 1 ? b.bpc1_fru : b.bpc2_fru;
        rc = outputpnsn(b.frame_mtms, fru.pn, fru.sn, fru.cc);
    } else if (o.type == TS_SWITCH && o.fruid == FRU_PLANAR) {
        chassisVPD sw;
        rc = db.getSwitchvpd(o.frame, o.cage, sw);
        rc = outputpnsn(sw.sw_mtms, sw.sw_fru.pn, sw.sw_fru.sn, sw.sw_fru.cc);
    }
}

void Query::elementMtms()
{
    const TagsiftOptions& o = opts;
    if (o.type == TS_BPA) {
        bpaVPD b;
        rc = db.getBPAvpd(o.frame, o.cage, b);
        rc = outputmtms(b.frame_mtms, b.loc_id);
    } else if (o.type == TS_SWITCH) {
        chassisVPD sw;
        rc = db.getSwitchvpd(o.frame, o.cage, sw);
        rc = outputmtms(sw.sw_mtms, sw.loc_id);
    } else if (o.type == TS_CEC) {
        std::list<smaVPD> smas;
        rc = db.getSMAvpd(o.frame, o.cage, 1, smas);
        // The CEC's own MTMS is stored with its adapters, so the first record of group 1 is
        // enough. With no record nothing is printed and the lookup's result stands.
        if (!smas.empty())
            rc = outputmtms(smas.front().cec_mtms, smas.front().loc_id);
    }
}

// Lets a caller poll for changes by passing the time it last saw. With -t 100 and a stored time of
// 100 the answer is "NoChange"; with 101 it is "101" followed by the CECs.
void Query::changeCheck()
{
    if (opts.type != TS_CEC)
        return;
    long time = -1;
    rc = db.getCECtimestamp(time);
    if (rc != 0) {
        // Without the adapter table's time there is nothing to compare.
        rc = 0;
        // As rc is 0 by now, processFlags does not replace this 1 with 2.
        prc = 1;
        return;
    }
    if (time > opts.mtime) {
        line(std::to_string(time));
        std::list<loc_id_t> cecs;
        std::list<mtms> mtmsList;
        rc = db.getCECmtms(cecs, mtmsList);
        if (cecs.empty())
            prc = 1;
        auto m = mtmsList.begin();
        // The two lists run in parallel, one location to one MTMS, and the walk ends with the
        // shorter one.
        for (auto l = cecs.begin(); l != cecs.end() && m != mtmsList.end(); ++l, ++m)
            rc = outputmtms(*m, *l);
    } else {
        line("NoChange");
        rc = 0;
    }
}

void Query::framesSwitches()
{
    if (opts.type != TS_SWITCH)
        return;
    std::list<chassisVPD> sws;
    rc = db.getSwitchvpd(opts.frame, sws);
    if (sws.empty())
        prc = 1;
    for (const chassisVPD& sw : sws)
        rc = outputmtms(sw.sw_mtms, sw.loc_id);
}

void Query::byMtms()
{
    // Type-model: the first 8 characters; serial: 7 from the tenth. A text
    // too short for either leaves that part short.
    const std::string& m = opts.mtmsid;
    std::string tm = m.substr(0, 8);
    // The character between the two parts is skipped: "5310-A2K*1234567" gives "5310-A2K" and
    // "1234567". The length test is needed because substr throws when its start lies beyond the
    // end.
    std::string se = m.size() > 9 ? m.substr(9, 7) : std::string();
    mtms key(tm.c_str(), se.c_str());
    if (opts.type == TS_BPA) {
        bpaVPD b;
        rc = db.getBPAvpd(key, b);
        rc = outputmtms(b.frame_mtms, b.loc_id);
    } else if (opts.type == TS_SWITCH) {
        chassisVPD sw;
        rc = db.getSwitchvpd(key, sw);
        rc = outputmtms(sw.sw_mtms, sw.loc_id);
    }
}

// Ends with exit code 2 like a query that did not run, but says why: the
// command line was sound.
void noSwitches()
{
    std::cerr << "tagsift: the daemon's device listing has no switch of network " << opts.network << "\n";
    throw TagsiftExit{2};
}

// Later entries of a frame already listed are cleared.
void keepFirstOfEachFrame(int* frames, int* cages)
{
    // Frames 3, 3, 5 become 3, 0, 5. The gaps are not closed, so loops over the arrays have to
    // skip zeros and not stop at the first one.
    for (int i = 0; i < SWITCH_LIST_SIZE; ++i) {
        if (frames[i] == 0)
            continue;
        for (int j = i + 1; j < SWITCH_LIST_SIZE; ++j)
            if (frames[j] == frames[i])
                frames[j] = cages[j] = 0;
    }
}

bool anySwitch(const int* frames)
{
    for (int i = 0; i < SWITCH_LIST_SIZE; ++i)
        if (frames[i] != 0)
            return true;
    return false;
}

void Query::byNetwork()
{
    int type = opts.type;
    if (type != TS_BPA && type != TS_SWITCH && type != TS_NETVPD)
        return;
    // getSwitchList clears and fills SWITCH_LIST_SIZE entries through bare pointers, so both
    // vectors need that full size.
    std::vector<int> frames(SWITCH_LIST_SIZE), cages(SWITCH_LIST_SIZE);
    if (type == TS_NETVPD) {
        netvpd(frames.data(), cages.data());
        return;
    }
    getSwitchList(opts.network, frames.data(), cages.data());
    if (!anySwitch(frames.data())) {
        noSwitches();
        return;
    }
    // Assumes that nothing will be found; the first usable entry sets it back to 0.
    prc = 1;
    if (type == TS_BPA) {
        // A frame with several switches has several entries, but its BPA record is wanted once.
        keepFirstOfEachFrame(frames.data(), cages.data());
        for (int i = 0; i < SWITCH_LIST_SIZE; ++i) {
            if (frames[i] == 0)
                continue;
            bpaVPD b;
            rc = db.getBPAvpd(frames[i], 255, b);
            rc = outputmtms(b.frame_mtms, b.loc_id);
            prc = 0;
        }
    } else {
        for (int i = 0; i < SWITCH_LIST_SIZE; ++i) {
            if (frames[i] == 0 || cages[i] == 0)
                continue;
            chassisVPD sw;
            rc = db.getSwitchvpd(frames[i], cages[i], sw);
            rc = outputmtms(sw.sw_mtms, sw.loc_id);
            prc = 0;
        }
    }
}

void Query::netvpd(int* frames, int* cages)
{
    // Runs before the switch list is known, so an unreachable hardware server ends the run first.
    // Its ints pass through here to tagsiftMain.
    getkavumtms();
    getSwitchList(opts.network, frames, cages);
    if (!anySwitch(frames)) {
        noSwitches();
        return;
    }
    prc = 1;
    for (int i = 0; i < SWITCH_LIST_SIZE; ++i) {
        if (frames[i] == 0 || cages[i] == 0)
            continue;
        chassisVPD sw;
        bpaVPD b;
        rc = db.getSwitchvpd(frames[i], cages[i], sw);
        // Kept apart because the BPA lookup overwrites rc, and the switch is printed only if its
        // own lookup succeeded.
        bool found = rc == 0;
        rc = db.getBPAvpd(frames[i], 255, b);
        if (found)
            rc = outputnetvpdSW(sw, b);
        prc = 0;
    }
    // Has to follow the switch loop: it clears the later switches of each frame, which that loop
    // still needs.
    keepFirstOfEachFrame(frames, cages);
    for (int i = 0; i < SWITCH_LIST_SIZE; ++i) {
        if (frames[i] == 0)
            continue;
        bpaVPD b;
        rc = db.getBPAvpd(frames[i], 255, b);
        if (rc == 0)
            rc = outputnetvpdBPA(b);
        prc = 0;
    }
}

void usage()
{
    std::cerr << "usage: tagsift -y cec|switch|bpa|netvpd|all|physical [-f frame] [-c cage] [-i chip]\n"
                 "               [-d devtype] [-p port] [-r dca|planar|riser|adapter|bpc|bpd|bpr|ibf|epo_sw]\n"
                 "               [-h position] [-a 1|2] [-n network] [-t time] [-m mtms]\n"
                 "exit codes: 0 the query ran, 1 it found nothing, 2 a refused command line\n"
                 "            (usage) or a network without switches, 3 the VPD store cannot\n"
                 "            be opened, 4 the daemon's device listing or the hardware\n"
                 "            server cannot be reached\n";
}

}  // namespace

int matchElementWord(const char* arg) { return matchWord(elementWords, arg); }
int matchFruWord(const char* arg) { return matchWord(fruWords, arg); }

// Text without a leading number gives 0, which counts as a given value and not as an absent
// option.
long leadingNumber(const char* text)
{
    // Like atoi, but saturating instead of undefined on overflow.
    return std::strtol(text, nullptr, 10);
}

bool parseOptions(int argc, char** argv)
{
    // Start from defaults, so nothing carries over from an earlier call in the same process.
    opts = TagsiftOptions();
    prc = 0;
    // One argument is not enough, not even a joined one such as "-yall"; tagsiftMain answers with
    // the usage and 2.
    if (argc <= 2)
        return false;
    optind = 0;  // a full re-scan, so the parser can run more than once
    int ch;
    while ((ch = getopt(argc, argv, "y:f:c:r:t:h:p:a:m:n:d:i:")) != -1) {
        int v;
        switch (ch) {
        case 'y':
            // An unknown word leaves the type as it was. If no other -y set it, processFlags
            // reports it as missing.
            if ((v = matchElementWord(optarg)) != -1)
                opts.type = v;
            break;
        case 'r':
            if ((v = matchFruWord(optarg)) != -1)
                opts.fruid = v;
            break;
        case 'f': opts.frame = static_cast<int>(leadingNumber(optarg)); break;
        case 'c': opts.cage = static_cast<int>(leadingNumber(optarg)); break;
        case 'i': opts.chip = static_cast<int>(leadingNumber(optarg)); break;
        case 'd': opts.devtype = static_cast<int>(leadingNumber(optarg)); break;
        case 'p': opts.port = static_cast<int>(leadingNumber(optarg)); break;
        case 'h': opts.partnum = static_cast<int>(leadingNumber(optarg)); break;
        case 'a': opts.bpanum = static_cast<int>(leadingNumber(optarg)); break;
        case 'n': opts.network = static_cast<int>(leadingNumber(optarg)); break;
        case 't': opts.mtime = leadingNumber(optarg); break;
        case 'm':
            // A separate flag, so an empty text still counts as given.
            opts.mtmsGiven = true;
            opts.mtmsid = optarg;
            break;
        default:
            usage();
            line("0");
            break;
        }
    }
    return true;
}

void processFlags()
{
    // Declared before the Query, which keeps a reference to the store and must not outlive it. The
    // store is opened before the options are judged, so exit code 3 takes precedence over 2.
    std::unique_ptr<vpdDB> db;
    try {
        db = std::make_unique<vpdDB>(1);
    } catch (int) {
        throw TagsiftExit{3};
    }
    Query q(*db);
    if (q.run() == -1) {
        // Say what is missing before the usage.
        const TagsiftOptions& o = opts;
        // The tests go from the most basic omission to the general case, and only the first that
        // fits is printed. The second physical message can assume that frame and cage were given,
        // because the test before it has ruled out the rest.
        if (o.type == -1)
            std::cerr << "tagsift: -y needs one of cec, switch, bpa, netvpd, all, physical\n";
        else if (o.type == TS_PHYSICAL && (!given(o.frame) || !given(o.cage)))
            std::cerr << "tagsift: -y physical needs -f <frame> and -c <cage>\n";
        else if (o.type == TS_PHYSICAL)
            std::cerr << "tagsift: -y physical takes -i <chip>, -d <devtype> and -p <port> together\n";
        else if (!given(o.frame) && !given(o.network) && !o.mtmsGiven && o.mtime == -1)
            std::cerr << "tagsift: a query needs -f <frame> (with -c <cage> for one element), "
                         "-n <network>, -m <mtms> or -t <time>\n";
        else
            std::cerr << "tagsift: the options given select no query\n";
        usage();
        prc = 2;
    }
}

int tagsiftMain(int argc, char** argv)
{
    if (!parseOptions(argc, argv)) {
        usage();
        return 2;
    }
    try {
        processFlags();
    } catch (const TagsiftExit& e) {
        // Results already written are pushed out before the run ends early.
        tagOut->flush();
        return e.code;
    } catch (int code) {
        // The hardware server or the power controllers cannot be reached.
        tagOut->flush();
        // getkavumtms throws 3548 for the hardware server and 3549 for the power controllers; any
        // value other than 3548 is reported as the latter.
        std::cerr << "tagsift: cannot reach the " << (code == 3548 ? "hardware server" : "power controllers")
                  << " (" << code << ")\n";
        return 4;
    }
    return prc;
}
