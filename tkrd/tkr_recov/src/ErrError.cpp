/*
 * Supplies the shared part of an error record: tests on link locations, the mapping from a link to
 * its FRU location, the logging window and the text of the summary line. setExtRefCodeLoc stores
 * its result in fruLocID and printEventFrame later turns that into the reference code, so the
 * location must be set before the event is printed. openLogWindow keeps logCount to the current
 * window, and the summary shows it against logThresh. The virtual analysis and logging hooks do
 * nothing here and leave that work to the derived kinds.
 */
#include "ErrError.h"

#include <cstdio>

#include "InitGlobals.h"
#include "RecovLog.h"
#include "TKR_Glob.h"

// Indexed by the policy value, so the order must follow the enum from IGNORE at 0 to LOGIC_ERROR
// at 7. Readers test pol <= LOGIC_ERROR first, since a larger value would index past the eight
// entries.
const std::string policyStr[8] = {"IGNORE",   "LOG_ONCE", "NOISE", "LINK_DOWN",
                                  "HARDWARE", "SOFTWARE", "uCODE", "LOGIC_ERROR"};

bool locEmpty(const loc_id_t& l)
{
    if (l.word() == 0) return true;
    // Clearing the type in a copy lets one word compare cover all the other fields at once.
    loc_id_t rest = l;
    rest.type = 0;
    return l.type == SMA && rest.word() == 0;
}

bool nbrAvailable(const loc_id_t& n)
{
    loc_id_t rest = n;
    rest.type = 0;
    return !(rest.word() == 0 && (n.type == NSB || n.type == SMA));
}

bool isSwToAdapterPort(const loc_id_t& l, unsigned port)
{
    return l.type == NSB && l.chip >= 4 && l.chip <= 7 && port <= 3;
}

bool sameLink(const lnk_id_t& a, const lnk_id_t& b)
{
    // The whole word is compared, so locations that differ just in type are different links.
    return a.loc_id.word() == b.loc_id.word() && a.port == b.port;
}

lnk_id_t neighborOf(const loc_id_t& loc, unsigned port)
{
    lnk_id_t n;
    unsigned np = 0;
    devDB.getNeighbor(loc, port, n.loc_id, np);
    n.port = np;
    return n;
}

Error::Error(std::string n, unsigned lt, unsigned li, unsigned ht, unsigned hi, policy p)
    : name(std::move(n)), logThresh(lt), logIntvl(li), hotThresh(ht), hotIntvl(hi), pol(p)
{
}

Error::~Error() = default;

int Error::errorTableLookup() { return 0; }
int Error::analyzeError() { return 0; }
void Error::clearErrorBit() {}
int Error::logError() { return 0; }
int Error::resetAdapter() { return 0; }
void Error::printEvent() {}

void Error::printTitle() const
{
    recovf("\n%-16s%-32s%-8s%-16s%-8s", "Time", "Error Name", "Count", "Log Threshold", "Policy\n");
    recovf("%-16s%-32s%-8s%-16s%-8s", "----", "----------", "-----", "---------", "------");
}

void Error::print() const
{
    const char* unit = logIntvl <= 59 ? " (min.)\t" : logIntvl < 1440 ? " (hour)\t" : " (day)\t";
    // The width is clamped below because printf takes a negative * width as a left-justify flag; a
    // 40-character name would give -5.
    int width = 35 - int(name.size());
    recovf("\n%-16ld%-32s%*u%7u/%u%s%16s", long(now.tv_sec), name.c_str(), width < 0 ? 0 : width,
           errorCount, logThresh, logIntvl, unit, pol <= LOGIC_ERROR ? policyStr[pol].c_str() : "");
}

std::string Error::getPolicyString() const { return pol <= LOGIC_ERROR ? policyStr[pol] : ""; }

unsigned long long Error::getLongExtRefCode() { return fruLocID.refCode(); }
unsigned long long Error::getLongExtRefCode(FRU_loc_id_t f) { return f.refCode(); }

unsigned Error::getRiser(unsigned long long chip, unsigned long long port)
{
    static const unsigned low[8] = {9, 5, 13, 1, 15, 3, 11, 7};
    static const unsigned high[8] = {8, 4, 12, 0, 14, 2, 10, 6};
    // Ports 0 and 1 use the first table and higher ports the second: chip 2 gives 13 for port 1
    // and 12 for port 2. The chip test comes first, so a chip above 7 never reaches the tables and
    // yields 0. The trace shows r + 1, while the caller gets the zero-based number.
    unsigned r = chip > 7 ? 0 : port < 2 ? low[chip] : high[chip];
    recovf("Riser: %d\n", int(r + 1));
    return r;
}

// Copies network, plane, frame and cage from the link, then lets the device type decide the rest.
// Network and plane stay in the record although refCode() leaves them out. For ELA::SWITCH, frame
// 1, cage 2, chip 5, port 2 gives the reference code 0x10203152.
FRU_loc_id_t Error::fruOf(lnk_id_t link, ELA::deviceType type)
{
    const loc_id_t& L = link.loc_id;
    FRU_loc_id_t f;
    f.network = L.network;
    f.plane = L.plane;
    f.frame = L.frame;
    f.cage = L.uid;
    switch (type) {
    case ELA::SWITCH:
        f.cage_type = ELA::SWITCH_CG;
        f.type = 3;
        f.chip = L.chip;
        f.card = 1;
        f.port = link.port & 0xF;
        break;
    case ELA::RISER:
        f.cage_type = ELA::SWITCH_CG;
        f.type = 4;
        f.chip = 1;
        f.card = getRiser(L.chip, link.port) & 0xF;
        // Even link ports become FRU port 1 and odd ones 2. The chip is fixed at 1 here, so the
        // link's own chip shows only through the riser number in card.
        f.port = (link.port % 2 == 0) ? 1 : 2;
        break;
    default: {
        f.cage_type = ELA::CEC;
        f.type = unsigned(type) & 0xF;
        f.chip = L.chip;
        unsigned c = L.chip;
        f.card = (c == 0 || c == 1 || c == 4 || c == 5) ? 1 : 2;
        lnk_id_t n = neighborOf(L, link.port);
        // Port 1 needs a neighbour of type SMA with some other field set; a bare SMA type fails
        // nbrAvailable and gives 0.
        f.port = n.loc_id.type == SMA && nbrAvailable(n.loc_id) ? 1 : 0;
        break;
    }
    }
    return f;
}

// Works on a local copy and leaves fruLocID alone, so asking for another link's location does not
// change the reference code this record prints.
FRU_loc_id_t Error::getExtRefCodeLoc(lnk_id_t link, ELA::deviceType type)
{
    FRU_loc_id_t f = fruOf(link, type);
    f.unused = 0;
    recovf("FRU Location ID: frame %lld cage %lld cage type %d type %d card %lld chip %lld port %lld\n",
           (long long)f.frame, (long long)f.cage, int(f.cage_type), int(f.type), (long long)f.card,
           (long long)f.chip, (long long)f.port);
    return f;
}

void Error::setExtRefCodeLoc(lnk_id_t link, ELA::deviceType type)
{
    fruLocID = fruOf(link, type);
    const FRU_loc_id_t& f = fruLocID;
    recovf("%s: FRU Location ID: frame %lld cage %lld cage type %d type %d card %lld chip %lld port %lld\n",
           "setExtRefCodeLoc", (long long)f.frame, (long long)f.cage, int(f.cage_type), int(f.type),
           (long long)f.card, (long long)f.chip, (long long)f.port);
}

namespace {

std::string statusField(status_t s)
{
    if (s == UNKNOWN) return "\"N/A\", ";
    return "\"" + std::to_string(int(s)) + "\", ";
}

}  // namespace

// refFormat must hold exactly one conversion, for an unsigned long long. The line ends with a
// comma and a space after the fourth status, so more fields can follow. Each use of buf is
// appended to line before the next snprintf overwrites it.
void Error::printEventFrame(const char* kind, const char* refFormat, const char* namePrefix)
{
    now = recovNow();
    std::string line = std::string("\nEVTSUM_v1: \"") + kind + "\", \"" + timeStampText(eventTime);
    char buf[160];
    snprintf(buf, sizeof buf, "\", \"%08x\", \"", eventID);
    line += buf;
    line += namePrefix;
    line += name;
    snprintf(buf, sizeof buf, refFormat, getLongExtRefCode());
    line += "\", \"";
    line += buf;
    line += "\", \"" + refcodeEndpts + "\", \"" + refcodeRisers + "\", \"" + getPolicyString() + "\", \"";
    snprintf(buf, sizeof buf, "%d/%d", int(logCount), int(logThresh));
    line += buf;
    line += "\", \"";
    line += logTime.tv_sec == 0 ? std::string("N/A") : timeStampText(logTime);
    snprintf(buf, sizeof buf, "\", \"%d/%d\", \"%d\", ", int(hotCount), int(hotThresh), errorDisabled ? 1 : 0);
    line += buf;
    line += statusField(prevStatus) + statusField(currentStatus) + statusField(prevNeighborStatus) +
            statusField(currentNeighborStatus);
    recovText(line);
}

void Error::openLogWindow(const char* fn)
{
    for (;;) {
        now = recovNow();
        // The expiry second still belongs to the window: opened at 1000 with logIntvl 5, it
        // expires at 1300 and a new one opens from 1301. After opening a window the loop reads the
        // clock again and normally leaves here.
        if ((unsigned long)now.tv_sec <= logTimeIntervalExpires) break;
        // A first occurrence keeps logCount as it stands, so a new record must arrive with it at
        // 0; later occurrences drop the expired window's count.
        if (errorCount == 1) {
            recovf("\n%s: Initialize Logging Time Interval beginning at ", fn);
        } else {
            logCount = 0;
            recovf("\n%s: Logging Interval expired. Interval reset to ", fn);
        }
        logTimeIntervalExpires = (unsigned long)now.tv_sec + 60ul * logIntvl;
        timeStamp(now);
        recovf("\n\tfor %d min. until ", int(logIntvl));
        timeStamp(timeval{long(logTimeIntervalExpires), 0});
        recovf(" (%ld sec. remaining).\n", long(logTimeIntervalExpires) - long(now.tv_sec));
    }
    // Counted after any reset, so the occurrence that opens a new window is the first one in it.
    logCount += 1;
}
