/*
 * Keeps the records of the vports in a linked list and answers questions about them by walking it
 * from the front. NewBpa or NewCsp starts a record with placeholder values, the setters fill it in
 * as answers arrive, and EndBoot closes the exploration by turning the stored start time into a
 * duration. The setters, the lookups by vport and Dump reach their record through find(). The Has
 * and GetAllSW queries, the registration check and the table dumps scan the list themselves.
 */
#include "HardwareTbl.h"

#include <time.h>

#include <cstdio>
#include <iomanip>
#include <map>

#include "LumoPath.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"

namespace {

// "MM/DD/YY HH:MM:SS " in local time.
std::string dateTime()
{
    time_t now = time(nullptr);
    struct tm t;
    // The format yields 18 characters, so the buffer has room to spare; strftime returns 0 when
    // the text does not fit, and the caller then gets an empty string.
    char buf[32];
    if (localtime_r(&now, &t) == nullptr || strftime(buf, sizeof buf, "%D %T ", &t) == 0)
        return std::string();
    return buf;
}

// The names are padded to ten characters so that the " at cage" text after them lines up. A null
// result tells block() to print the numeric code instead.
const char* deviceLabel(unsigned fru)
{
    switch (fru) {
    case FRU_SWITCH: return "\tDevice 4GB Switch";
    case FRU_IO_DRAWER: return "\tDevice I/O       ";
    case FRU_CEC_A: return "\tDevice CEC type A";
    case FRU_CEC_B: return "\tDevice CEC type B";
    default: return nullptr;
    }
}

// Builds the state a vport has before its first answer. Frame 0 and the question-mark code level
// are placeholders, so until BpaFrame runs a new BPA counts as one in frame 0 for HasBpa.
vport_info freshRecord(unsigned vport, bool isabpa)
{
    vport_info r;
    r.vport = vport;
    r.isabpa = isabpa;
    r.frame = 0;
    r.cage = isabpa ? 255 : 0;
    r.explored = false;
    r.codelevel = isabpa ? "?? NewBpa ??" : "?? NewCsp ??";
    r.bootime = TimeVal::getCurTime();
    return r;
}

}  // namespace

HardwareTbl TKR_Comm::hwtbl;

std::string HardwareTbl::FileName() { return lumo::path("/var/lumo/log/tkrhw.cfg"); }

// The pointer leads into the list itself, so writing through it changes the table. List nodes do
// not move, so it stays valid while other records are added or erased, until its own record goes.
vport_info* HardwareTbl::find(unsigned vport)
{
    for (vport_info& r : hwconfig)
        if (r.vport == vport) return &r;
    return nullptr;
}

// A vport that is already known is reset in place: it keeps its position in the list but loses its
// frame, code level and devices, and its exploration clock starts again.
void HardwareTbl::NewBpa(unsigned vport)
{
    TKR_Glob::Trace("void HardwareTbl::NewBpa(unsigned int)");
    vport_info* r = find(vport);
    if (r != nullptr)
        *r = freshRecord(vport, true);
    else
        hwconfig.push_back(freshRecord(vport, true));
}

void HardwareTbl::NewCsp(unsigned vport)
{
    TKR_Glob::Trace("void HardwareTbl::NewCsp(unsigned int)");
    vport_info* r = find(vport);
    if (r != nullptr)
        *r = freshRecord(vport, false);
    else
        hwconfig.push_back(freshRecord(vport, false));
}

void HardwareTbl::NewVPort(vport_info device)
{
    TKR_Glob::Trace("void HardwareTbl::NewVPort(vport_info)");
    vport_info* r = find(device.vport);
    if (r != nullptr) {
        // The start time must be saved before the assignment, which overwrites the whole record,
        // and put back after it; otherwise EndBoot would measure from whatever time the caller's
        // copy held.
        TimeVal started = r->bootime;
        *r = device;
        r->bootime = started;
    } else {
        device.bootime = TimeVal::getCurTime();
        hwconfig.push_back(device);
    }
}

void HardwareTbl::BpaFrame(unsigned vport, unsigned frame)
{
    TKR_Glob::Trace("void HardwareTbl::BpaFrame(unsigned int, unsigned int)");
    if (vport_info* r = find(vport)) r->frame = frame;
}

void HardwareTbl::BpaCode(unsigned vport, unsigned code)
{
    TKR_Glob::Trace("void HardwareTbl::BpaCode(unsigned int, unsigned int)");
    vport_info* r = find(vport);
    if (r == nullptr) return;
    // Nine columns for at most eight hex digits leave at least one leading blank: code 0x1234
    // becomes five blanks and "1234". The buffer holds that and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%9X", code);
    r->codelevel = buf;
}

void HardwareTbl::AddFru(unsigned vport, fru_info device)
{
    TKR_Glob::Trace("void HardwareTbl::AddFru(unsigned int, fru_info)");
    // The set ignores a device that compares equal to one it already holds, so the stored entry
    // stays as it was, code level included.
    if (vport_info* r = find(vport)) r->devices.insert(device);
}

void HardwareTbl::DownVPort(unsigned vport)
{
    TKR_Glob::Trace("void HardwareTbl::DownVPort(unsigned int)");
    for (auto i = hwconfig.begin(); i != hwconfig.end(); ++i) {
        if (i->vport == vport) {
            // Erasing invalidates the iterator, so the loop must end here; with one record per
            // vport there is nothing further to find.
            hwconfig.erase(i);
            return;
        }
    }
}

bool HardwareTbl::GetVPortInfo(unsigned vport, vport_info& port_data)
{
    TKR_Glob::Trace("bool HardwareTbl::GetVPortInfo(unsigned int, vport_info&)");
    vport_info* r = find(vport);
    if (r == nullptr) return false;
    // The caller gets a copy, devices included; changes to it reach the table only through
    // SetVPortInfo or NewVPort.
    port_data = *r;
    return true;
}

bool HardwareTbl::SetVPortInfo(unsigned vport, vport_info port_data)
{
    TKR_Glob::Trace("bool HardwareTbl::SetVPortInfo(unsigned int, vport_info)");
    vport_info* r = find(vport);
    if (r == nullptr) return false;
    *r = port_data;
    return true;
}

void HardwareTbl::EndBoot(unsigned vport)
{
    TKR_Glob::Trace("void HardwareTbl::EndBoot(unsigned int)");
    vport_info* r = find(vport);
    if (r == nullptr) return;
    // Must run once per exploration: bootime is read as a start time here and holds a duration
    // afterwards, so a second call would subtract that duration from the clock.
    r->bootime = TimeVal::getCurTime() - r->bootime;
    r->explored = true;
}

bool HardwareTbl::HwExplored()
{
    TKR_Glob::Trace("bool HardwareTbl::HwExplored()");
    for (const vport_info& r : hwconfig)
        if (!r.explored) return false;
    // An empty table also counts as explored.
    return true;
}

bool HardwareTbl::HasBpa(int frame)
{
    TKR_Glob::Trace("bool HardwareTbl::HasBpa(int)");
    for (const vport_info& r : hwconfig)
        if (r.isabpa && r.frame == unsigned(frame)) return true;
    return false;
}

bool HardwareTbl::HasCsp(int frame, int cage)
{
    TKR_Glob::Trace("bool HardwareTbl::HasCsp(int, int)");
    for (const vport_info& r : hwconfig)
        if (r.frame == unsigned(frame) && r.cage == unsigned(cage)) return true;
    return false;
}

bool HardwareTbl::HasSw(int frame, int cage)
{
    TKR_Glob::Trace("bool HardwareTbl::HasSw(int, int)");
    for (const vport_info& r : hwconfig) {
        // The uid of a BPA's FRU is its cage, while the record's own cage is 255, so the cage is
        // compared with the device and the frame with the record.
        if (!r.isabpa || r.frame != unsigned(frame)) continue;
        for (const fru_info& d : r.devices)
            if (d.fru == FRU_SWITCH && d.uid == cage) return true;
    }
    return false;
}

void HardwareTbl::GetSW(unsigned vport, std::list<fru_info>& ssplst)
{
    TKR_Glob::Trace("void HardwareTbl::GetSW(unsigned int, list<fru_info>&)");
    // Cleared before the lookup, so an unknown vport gives an empty list, not the caller's old
    // entries.
    ssplst.clear();
    vport_info* r = find(vport);
    if (r == nullptr) return;
    for (const fru_info& d : r->devices)
        if (d.fru == FRU_SWITCH) ssplst.push_back(d);
}

void HardwareTbl::GetAllSW(std::list<loc_id_t>& ssplst)
{
    TKR_Glob::Trace("void HardwareTbl::GetAllSW(list<loc_id_t>&)");
    ssplst.clear();
    for (const vport_info& r : hwconfig) {
        for (const fru_info& d : r.devices) {
            if (d.fru != FRU_SWITCH) continue;
            loc_id_t l;
            l.frame = r.frame;
            l.uid = d.uid;
            // Several vports can report the same switch, so a location is added only if its frame
            // and cage are not listed yet. The other fields of l stay zero.
            bool listed = false;
            for (const loc_id_t& s : ssplst)
                if (sameFrameCage(s, l)) listed = true;
            if (!listed) ssplst.push_back(l);
        }
    }
}

namespace {

// The CSP vports of each frame and cage, in table order.
std::map<path, std::vector<const vport_info*>> cspsByCec(const std::list<vport_info>& tbl)
{
    // The vectors point into the table, so the result must be used before records are erased. The
    // map orders the CECs by frame, then cage.
    std::map<path, std::vector<const vport_info*>> out;
    for (const vport_info& r : tbl) {
        if (r.isabpa) continue;
        path p;
        p.frame = int(r.frame);
        p.cage = int(r.cage);
        out[p].push_back(&r);
    }
    return out;
}

// The registration rule of one CEC: a single unregistered vport is to be
// registered; of two, the higher is to be registered and the lower released
// unless that is the state already. False when nothing is to change.
bool chooseVports(const std::vector<const vport_info*>& v, unsigned& reg, unsigned& dereg,
                  bool& hasDereg)
{
    hasDereg = false;
    if (v.size() == 1) {
        if (v[0]->mycsp.tkrreg != 0) return false;
        reg = v[0]->vport;
        return true;
    }
    // No vport, or more than two, leaves the registrations alone.
    if (v.size() != 2) return false;
    const vport_info* high = v[0]->vport > v[1]->vport ? v[0] : v[1];
    const vport_info* low = high == v[0] ? v[1] : v[0];
    // With vports 3 and 7, the only state left alone is 7 registered and 3 not. If both, neither
    // or just 3 is registered, the answer is to register 7 and release 3.
    if (high->mycsp.tkrreg != 0 && low->mycsp.tkrreg == 0) return false;
    reg = high->vport;
    dereg = low->vport;
    hasDereg = true;
    return true;
}

}  // namespace

void HardwareTbl::VerifyCspRegister(std::list<unsigned>& reg, std::list<unsigned>& dereg)
{
    TKR_Glob::Trace("void HardwareTbl::VerifyCspRegister(list<unsigned int>&, list<unsigned int>&)");
    reg.clear();
    dereg.clear();
    for (const auto& cec : cspsByCec(hwconfig)) {
        unsigned r = 0, d = 0;
        bool hasDereg = false;
        if (!chooseVports(cec.second, r, d, hasDereg)) continue;
        reg.push_back(r);
        if (hasDereg) dereg.push_back(d);
    }
}

void HardwareTbl::VerifyCspRegister(unsigned frame, unsigned cage, unsigned& reg, unsigned& dereg)
{
    TKR_Glob::Trace("void HardwareTbl::VerifyCspRegister(unsigned int, unsigned int, unsigned "
                    "int&, unsigned int&)");
    std::vector<const vport_info*> v;
    for (const vport_info& r : hwconfig)
        if (!r.isabpa && r.frame == frame && r.cage == cage) v.push_back(&r);
    // Works on copies that start from the caller's values, so a CEC with a single unregistered
    // vport changes reg and leaves dereg as it was.
    unsigned r = reg, d = dereg;
    bool hasDereg = false;
    if (!chooseVports(v, r, d, hasDereg)) return;
    reg = r;
    if (hasDereg) dereg = d;
}

// ---- the hardware table file

void HardwareTbl::block(std::ostream& os, const vport_info& r)
{
    // The width applies to the seconds alone: 1 s and 5 ms print as "  1 Sec 5 ms". For a record
    // not yet explored this is the raw start time, not a duration.
    os << "*Explore time: " << std::dec << std::setw(3) << r.bootime.sec() << " Sec "
       << r.bootime.usec() / 1000 << " ms" << " Explored " << (r.explored ? 1 : 0) << "\n";
    // From here to the end of the block numbers are hexadecimal, so frame 16 prints as 10; the
    // stream is set back to decimal at the end.
    os << std::hex;
    os << (r.isabpa ? "BPA at " : "CSP at ") << "Vport " << r.vport << " Frame " << r.frame
       << " Cage " << r.cage << " Code " << r.codelevel << "\n";
    if (r.isabpa) {
        for (const fru_info& d : r.devices) {
            const char* label = deviceLabel(d.fru);
            if (label != nullptr)
                os << label;
            else
                os << "\tDevice Id = " << unsigned(d.fru);
            // uid is a byte type, which a stream would print as a character without the cast.
            os << " at cage " << unsigned(d.uid) << " Code level " << d.codelevel << "\n";
        }
    } else {
        os << "\t" << "TKR Event " << r.mycsp.tkrreg << ", Event Note " << r.mycsp.eventreg
           << ". Poll Freq " << r.mycsp.freq << ", Timeout " << unsigned(r.mycsp.timeout)
           << ", Connect Status " << unsigned(r.mycsp.stat) << "\n";
        for (const fru_info& d : r.devices) os << "\tSma device number " << unsigned(d.uid) << "\n";
    }
    os << std::dec;
}

void HardwareTbl::Dump(std::ostream& os, unsigned vport)
{
    TKR_Glob::Trace("void HardwareTbl::Dump(ostream&, unsigned int)");
    vport_info* r = find(vport);
    if (r == nullptr) return;
    os << "New explore: " << dateTime();
    block(os, *r);
}

void HardwareTbl::DumpTbl(std::ostream& os)
{
    TKR_Glob::Trace("void HardwareTbl::DumpTbl(ostream&)");
    os << "STARTUP HARDWARE: " << dateTime() << "\n";
    os << "--- List of 4GB switch hardware on " << TKR_Glob::hostname << " ---" << "\n";
    if (hwconfig.empty()) os << "NO hardware is attached to this Kavu via serial ports." << "\n";
    for (const vport_info& r : hwconfig) block(os, r);
}

void HardwareTbl::DumpPaths(std::ostream& os)
{
    TKR_Glob::Trace("void HardwareTbl::DumpPaths(ostream&)");
    std::map<path, bool> kinds;   // frame and cage -> kind of its first record
    for (const vport_info& r : hwconfig) {
        path p;
        p.frame = int(r.frame);
        p.cage = int(r.cage);
        // emplace keeps an existing entry, so later records of the same frame and cage do not
        // change the kind, and those of the other kind are left out of the line.
        kinds.emplace(p, r.isabpa);
    }
    for (const auto& k : kinds) {
        // The width lapses after one number but the fill character stays set, so it is restored at
        // once. Frame 5 prints as 05.
        char oldFill = os.fill('0');
        os << "Frame: " << std::setw(2) << k.first.frame;
        os.fill(oldFill);
        os << " Cage: " << k.first.cage << " - a " << (k.second ? "BPA" : "CSP") << " with Paths ";
        for (const vport_info& r : hwconfig)
            if (int(r.frame) == k.first.frame && int(r.cage) == k.first.cage &&
                r.isabpa == k.second)
                os << "[" << r.vport << "]";
        os << "\n";
    }
}
