// The tables behind every DeviceDB and EP_map handle.
//
// Storage: one Unit per frame and cage (a switch board or a CEC), holding
// its eight devices and their eight ports by value, found through a hash of
// frame and cage. A lookup is one hash probe and an array index.
//
// Statuses, the values written most often and read most, live outside the
// records in atomics: a status change takes only the reader side, so it
// never holds readers back. The records handed out carry the status read
// at copy time.
//
// Locking: a "big reader" lock. Each thread reads under a counter slot of
// its own (one of 16, each on its own cache line), so readers never write
// a shared line; a writer raises the writer flag, waits until every slot is
// empty, writes, and lowers the flag. Writers are rare (status changes) and
// brief; readers that meet the flag step back and wait it out. No
// operation calls another public one while holding the lock.

#include "DeviceDB.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "DCA_MSGs.h"
#include "LumoPath.h"
#include "TextFmt.h"

// Both atomics are read and written without the store's lock, so they can be polled while a writer
// is at work. clearAll puts them back to these start values; setAllScns and EP_map::setP1LowScn
// both write p1_low_scn, and the last one to run wins.
std::atomic<bool> DeviceDB::db_ready{false};
std::atomic<uint16_t> DeviceDB::p1_low_scn{4095};

namespace {

constexpr unsigned CHIPS = 8;
constexpr unsigned PORTS = 8;
// Stands for no switch connection number and for no endpoint id alike. Callers get it back in
// place of an error from getScn, getEPid and getAvailableEpid, so it must stay outside the range
// of ids handed out.
constexpr uint16_t NO_ID = 4095;

// Not recursive in either direction. A thread that holds Read and asks for Write waits on its own
// slot for ever, and a second Read inside a first one can hang as well: a writer arriving between
// them waits for the outer count while the inner reader waits for the flag.
class BigReaderLock {
public:
    class Read {
    public:
        // The reader announces itself first and looks for a writer second; the writer raises its
        // flag first and looks at the slots second. With both sides sequentially consistent at
        // least one of them sees the other, so they can't both go ahead. Weaker ordering on the
        // increment or on the load would lose that.
        explicit Read(BigReaderLock& l) : slot(l.slots[mySlot()].readers), lock(l)
        {
            for (;;) {
                slot.fetch_add(1, std::memory_order_seq_cst);
                if (!lock.writer.load(std::memory_order_seq_cst)) return;
                // The count has to be given back before waiting. A reader that kept it while
                // spinning would hold up the very writer it waits for. After the flag falls the
                // loop starts over, because another writer may have raised it again in between.
                slot.fetch_sub(1, std::memory_order_release);
                while (lock.writer.load(std::memory_order_acquire)) std::this_thread::yield();
            }
        }
        ~Read() { slot.fetch_sub(1, std::memory_order_release); }
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;

    private:
        std::atomic<int>& slot;
        BigReaderLock& lock;
    };

    class Write {
    public:
        // The mutex is taken in the initialiser list, before the body raises the flag, so one
        // writer owns the flag at a time. Each slot is then waited for in turn; new readers that
        // arrive meanwhile step back, so a slot found empty may flicker but lets no reader in.
        explicit Write(BigReaderLock& l) : lock(l), hold(l.writers)
        {
            lock.writer.store(true, std::memory_order_seq_cst);
            for (auto& s : lock.slots)
                while (s.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        }
        // The body runs before the members are destroyed, so the flag falls while the mutex is
        // still held. In the other order the next writer could raise the flag and have it lowered
        // under it. The release store also publishes the writer's changes to readers that then
        // find the flag down.
        ~Write() { lock.writer.store(false, std::memory_order_release); }
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;

    private:
        BigReaderLock& lock;
        std::lock_guard<std::mutex> hold;
    };

private:
    static constexpr unsigned SLOTS = 16;
    // A counter and not a flag, since threads can share a slot. The alignment gives each slot a
    // cache line of its own, so readers in different slots don't slow each other down.
    struct alignas(64) Slot {
        std::atomic<int> readers{0};
    };

    // Slots are dealt out round robin at a thread's first read and kept for its life. With 16
    // slots the seventeenth thread lands on the slot of the first, which costs some contention but
    // no correctness.
    static unsigned mySlot()
    {
        static std::atomic<unsigned> next{0};
        thread_local unsigned s = next.fetch_add(1, std::memory_order_relaxed) % SLOTS;
        return s;
    }

    Slot slots[SLOTS];
    // On a line apart from the slots: readers load the flag at each lock, and a neighbouring
    // counter that changes would keep taking the line from them.
    alignas(64) std::atomic<bool> writer{false};
    std::mutex writers;  // one writer at a time
};

// Frame and cage: the key of a unit.
inline uint32_t unitKey(unsigned frame, unsigned cage) { return (uint32_t(frame & 0xFFF) << 8) | (cage & 0xFF); }
inline uint32_t unitKey(const loc_id_t& l) { return unitKey(l.frame, l.uid); }

// Device identity without type, network and plane.
inline bool sameDevice(const loc_id_t& a, const loc_id_t& b)
{
    return a.frame == b.frame && a.uid == b.uid && a.chip == b.chip;
}

// An empty neighbour: 0, or an adapter location with nothing but its type.
inline bool emptyLoc(const loc_id_t& l)
{
    loc_id_t t = l;
    if (t.type == SMA) t.type = 0;
    return t.word() == 0;
}

inline lnk_id_t lnkOf(const loc_id_t& l, unsigned port)
{
    lnk_id_t k;
    k.loc_id = l;
    k.port = port;
    return k;
}

// The atomics make a Unit neither copyable nor movable, so the store keeps units behind pointers.
// Contents count only where the present flags say so: deleting a record drops the flag and leaves
// the old values behind. The status fields inside dev and link aren't kept current; read them
// through devSt, linkSt, devOut or linkOut.
struct Unit {
    loc_id_t base;  // frame and cage
    bool present[CHIPS] = {};
    DeviceTblEntry dev[CHIPS];      // status: devStatus
    bool linkPresent[CHIPS][PORTS] = {};
    LinkTblEntry link[CHIPS][PORTS];  // status: linkStatus
    std::atomic<uint8_t> devStatus[CHIPS];
    std::atomic<uint8_t> linkStatus[CHIPS][PORTS];
    std::vector<RouteTblStatus> routeStatus[CHIPS];

    // Atomic arrays get no useful value of their own here, so each status is set by hand. Relaxed
    // order is enough, because the unit isn't visible to other threads until makeUnit puts it in
    // the store under the writer side.
    Unit()
    {
        for (auto& d : devStatus) d.store(UNKNOWN, std::memory_order_relaxed);
        for (auto& c : linkStatus)
            for (auto& l : c) l.store(UNKNOWN, std::memory_order_relaxed);
    }
    // Relaxed is enough for a status, since it stands alone and nothing else is published through
    // it. The records and the present flags get their ordering from the lock.
    status_t devSt(unsigned c) const { return status_t(devStatus[c].load(std::memory_order_relaxed)); }
    // Chip `c` is there and is a CEC's switch adapter.
    bool hasSma(unsigned c) const { return present[c] && dev[c].loc_id.type == SMA; }
    status_t linkSt(unsigned c, unsigned p) const { return status_t(linkStatus[c][p].load(std::memory_order_relaxed)); }
    void setDevSt(unsigned c, status_t st) { devStatus[c].store(uint8_t(st), std::memory_order_relaxed); }
    void setLinkSt(unsigned c, unsigned p, status_t st) { linkStatus[c][p].store(uint8_t(st), std::memory_order_relaxed); }
    // A device at chip c with its first `ports` link ends, all defaults.
    void makeDevice(unsigned c, const loc_id_t& l, unsigned ports)
    {
        present[c] = true;
        dev[c] = DeviceTblEntry();
        dev[c].loc_id = l;
        setDevSt(c, UNKNOWN);
        routeStatus[c].clear();
        for (unsigned p = 0; p < PORTS; ++p) {
            linkPresent[c][p] = p < ports;
            link[c][p] = LinkTblEntry();
            link[c][p].lnk_id = lnkOf(l, p);
            setLinkSt(c, p, UNKNOWN);
        }
    }
    // An adapter's shared word is its route-table state, not a chip mask.
    void makeAdapter(unsigned c, const loc_id_t& l)
    {
        makeDevice(c, l, 2);
        dev[c].chip_reporting_mask = IDEAL_UNKNOWN;
    }
    // Copies the record and then puts the live status over the stored one. Handing out dev[c]
    // directly would give a status that setStatus doesn't touch.
    DeviceTblEntry devOut(unsigned c) const
    {
        DeviceTblEntry d = dev[c];
        d.status = devSt(c);
        return d;
    }
    LinkTblEntry linkOut(unsigned c, unsigned p) const
    {
        LinkTblEntry e = link[c][p];
        e.status = linkSt(c, p);
        return e;
    }

    // A unit outlives its devices: deleteRecords can leave one with no chip present. Callers that
    // ask whether a board or CEC exists need this test besides the lookup.
    bool any() const
    {
        for (bool p : present)
            if (p) return true;
        return false;
    }
};

// Two separate flags: `used` means the id is taken, `is_valid` that its mapping holds.
// Invalidating an entry clears the second one and keeps the id reserved for its adapter; removing
// it clears both and frees the id.
struct EpEntry {
    bool used = false;
    bool is_valid = false;
    loc_id_t loc;
    uint16_t scn = NO_ID;
};

// Its members take no lock themselves, so each caller must already hold the side that fits what it
// does. Pointers they return are good only while that lock is held, since clearAll frees the
// units.
struct Store {
    BigReaderLock lock;
    // Holds positions, not pointers. Units are only appended until clearAll empties both
    // containers together, so a position stays right; removing a single unit from the vector would
    // shift the ones behind it and break this map.
    std::unordered_map<uint32_t, size_t> index;   // unitKey -> units
    std::vector<std::unique_ptr<Unit>> units;      // in order of creation
    std::vector<NetworkTblEntry> networks;
    // Endpoint map: network 1-7, then endpoint id; and each adapter's
    // entry by its frame, cage and chip (network << 16 | id).
    EpEntry ep[8][EP_map::MAX_EPID];
    std::unordered_map<uint32_t, uint32_t> epIndex;
    // The adapter last given each device endpoint id (setEPid), by device
    // key; a lookup checks the device still holds the id.
    std::unordered_map<uint16_t, uint32_t> smaByEpid;

    // Adds four bits of chip below the unit key: frame 3, cage 18, chip 5 gives 0x3125. Network,
    // plane and type are left out, so an adapter keeps its key when those are assigned later.
    static uint32_t devKey(const loc_id_t& l) { return (unitKey(l) << 4) | l.chip; }

    // A location's chip field reaches 15, a unit holds 8 chips: any other
    // chip is no device, never another chip's entry.
    Unit* unit(const loc_id_t& l) { return l.chip < CHIPS ? unit(unitKey(l)) : nullptr; }
    Unit* unit(uint32_t key)
    {
        auto it = index.find(key);
        return it == index.end() ? nullptr : units[it->second].get();
    }
    // Returns the unit that is there or appends a new one, so calling it twice is harmless. The
    // index entry takes units.size() before the append, which is the position the unit then gets.
    // The reference stays good when the vector grows, because the units themselves live on the
    // heap. Needs the writer side.
    Unit& makeUnit(unsigned frame, unsigned cage)
    {
        uint32_t k = unitKey(frame, cage);
        auto it = index.find(k);
        if (it != index.end()) return *units[it->second];
        auto u = std::make_unique<Unit>();
        u->base.frame = frame;
        u->base.uid = cage;
        index.emplace(k, units.size());
        units.push_back(std::move(u));
        return *units.back();
    }
    DeviceTblEntry* dev(const loc_id_t& l)
    {
        Unit* u = unit(l);
        return u && u->present[l.chip & 7] ? &u->dev[l.chip & 7] : nullptr;
    }
    // Answers from linkPresent alone. The port is tested first because it would otherwise index
    // past the array. A non-null result also proves that the unit exists, which several callers
    // use to call unit(loc) again without a test.
    LinkTblEntry* link(const loc_id_t& l, unsigned port)
    {
        if (port >= PORTS) return nullptr;
        Unit* u = unit(l);
        return u && u->linkPresent[l.chip & 7][port] ? &u->link[l.chip & 7][port] : nullptr;
    }
    // The device's location bits into its own link ends.
    void syncLinks(Unit& u, unsigned chip)
    {
        for (unsigned p = 0; p < PORTS; ++p) {
            if (!u.linkPresent[chip][p]) continue;
            LinkTblEntry& e = u.link[chip][p];
            e.lnk_id.loc_id = u.dev[chip].loc_id;
            e.switch_board = u.dev[chip].switch_board;
        }
    }
    // Runs under the reader side, with one atomic store for each value. Other readers can
    // therefore see some ends of the device with the new status and the rest still with the old
    // one.
    void setDeviceStatusAndLinks(Unit& u, unsigned chip, status_t st)
    {
        u.setDevSt(chip, st);
        for (unsigned p = 0; p < PORTS; ++p)
            if (u.linkPresent[chip][p]) u.setLinkSt(chip, p, st);
    }
    // Frees the id the device holds, on whichever network that is, since the index value carries
    // the network: 0x20025 means network 2, id 37. Does nothing for a device with no entry.
    void clearEpOf(const loc_id_t& l)
    {
        auto it = epIndex.find(devKey(l));
        if (it == epIndex.end()) return;
        ep[it->second >> 16][it->second & 0xFFFF] = EpEntry();
        epIndex.erase(it);
    }
    void setEp(const loc_id_t& l, unsigned net, unsigned epid, uint16_t scn)
    {
        // Must come before the new entry is written. When an adapter is given the id it already
        // has, clearing afterwards would wipe out the entry just made; when it gets a new one,
        // this is what frees the old.
        clearEpOf(l);
        EpEntry& e = ep[net][epid];
        e.used = true;
        e.is_valid = true;
        e.loc = l;
        e.scn = scn;
        epIndex[devKey(l)] = (uint32_t(net) << 16) | epid;
    }
    // The way from an adapter to its entry without a search through the networks. `epid` is
    // optional and is left alone when the device has no entry; the result says nothing about
    // is_valid.
    EpEntry* epOf(const loc_id_t& l, unsigned* epid = nullptr)
    {
        auto it = epIndex.find(devKey(l));
        if (it == epIndex.end()) return nullptr;
        if (epid) *epid = it->second & 0xFFFF;
        return &ep[it->second >> 16][it->second & 0xFFFF];
    }
};

// Never destroyed: detached daemon threads may still look something up
// while the process runs its exit handlers.
Store& store()
{
    // Made on first use; the language lets one thread build it while the others wait.
    static Store* s = new Store;
    return *s;
}

using Read = BigReaderLock::Read;
using Write = BigReaderLock::Write;

// One device or link entry under the reader or writer side of the lock:
// DB_NOT_FOUND when there is none, else f's work and SUCCESS.
template <class Lock, class F>
int onDevice(const loc_id_t& loc, F f)
{
    Store& s = store();
    Lock l(s.lock);
    DeviceTblEntry* d = s.dev(loc);
    if (!d) return DB_NOT_FOUND;
    f(*d);
    return SUCCESS;
}

// The link counterpart of onDevice, with the same terms for `f`. A port of 8 or more ends as
// DB_NOT_FOUND, like a link end that doesn't exist.
template <class Lock, class F>
int onLink(const loc_id_t& loc, unsigned port, F f)
{
    Store& s = store();
    Lock l(s.lock);
    LinkTblEntry* e = s.link(loc, port);
    if (!e) return DB_NOT_FOUND;
    f(*e);
    return SUCCESS;
}

// f(unit, chip) for each adapter of the CEC `cec` under the reader side:
// DB_NOT_FOUND when the CEC is not known, else SUCCESS.
template <class F>
int onAdaptersOf(const loc_id_t& cec, F f)
{
    // The chip in `cec` doesn't choose an adapter, but it still has to be below 8 for the lookup
    // to succeed. A known CEC without adapters gives SUCCESS and no call of `f`.
    Store& s = store();
    Read r(s.lock);
    const Unit* u = s.unit(cec);
    if (!u) return DB_NOT_FOUND;
    for (unsigned c = 0; c < CHIPS; ++c)
        if (u->hasSma(c)) f(*u, c);
    return SUCCESS;
}

// The adapters of `network` for which keep(unit, chip) holds, in the order
// of the store.
template <class F>
void listAdapters(unsigned network, std::list<loc_id_t>& out, F keep)
{
    Store& s = store();
    Read r(s.lock);
    for (const auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c) {
            const DeviceTblEntry& d = u->dev[c];
            if (u->hasSma(c) && d.loc_id.network == network && keep(*u, c)) out.push_back(d.loc_id);
        }
}

// `text` as the whole of the file at `path` (beneath LUMO_ROOT), in one
// write: SUCCESS, or -1 when it cannot be written.
int writeWholeFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(lumo::path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        p += n;
        left -= size_t(n);
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // whole text counts as written.
    return ::close(fd) == 0 ? SUCCESS : -1;
}

bool isSwitchType(unsigned t) { return t == NSB || t == ISB; }

const char* tableName(db_table_t t)
{
    switch (t) {
    case DEVICE_TABLE: return "DEVICE_TABLE";
    case LINK_TABLE: return "LINK_TABLE";
    default: return "NETWORK_TABLE";
    }
}

// Room for any one line of the dumps: three locations, a status name and a
// dozen numbers come to at most 211 characters.
constexpr size_t MAX_LINE = 512;

using textfmt::dec;
using textfmt::hex;
using textfmt::text;

// "%08x n%u p%u t%u f%u c%u s%u" of the word and its fields: three per line
// of a link table dump, thousands of lines per dump.
char* putLoc(char* p, const loc_id_t& l)
{
    p = hex(p, l.word(), 8);
    p = dec(text(p, " n"), unsigned(l.network));
    p = dec(text(p, " p"), unsigned(l.plane));
    p = dec(text(p, " t"), unsigned(l.type));
    p = dec(text(p, " f"), unsigned(l.frame));
    p = dec(text(p, " c"), unsigned(l.uid));
    return dec(text(p, " s"), unsigned(l.chip));
}

// " <name>(<n>)" of a status.
char* putStatus(char* p, status_t st)
{
    p = text(text(p, " "), DeviceDB::statString(st));
    return text(dec(text(p, "("), int(st)), ")");
}

// " %u" of each value.
char* putEach(char* p, std::initializer_list<unsigned> values)
{
    for (unsigned v : values) p = dec(text(p, " "), v);
    return p;
}

// The text of a dump, empty: one buffer per thread, so the dumps of a step
// reuse its memory instead of mapping a new one each. Made at once as large
// as a bring-up's link table needs: grown by doubling, it touched (and
// copied) every smaller size on the way.
std::string& dumpText()
{
    constexpr size_t kDumpText = size_t(1) << 18;
    thread_local std::string text;
    if (text.capacity() < kDumpText) text.reserve(kDumpText);
    text.clear();
    return text;
}

// One line of the device table dump (format in README.md).
void putDevice(std::string& out, const DeviceTblEntry& d, status_t st)
{
    char line[MAX_LINE];
    char* p = line;
    p = putStatus(putLoc(p, d.loc_id), st);
    p = putEach(p, {unsigned(d.switch_board), unsigned(d.endpoint_id), unsigned(d.plane_id)});
    p = hex(text(p, " "), d.chip_reporting_mask, 8);
    p = putEach(p, {unsigned(d.PathTableValid), unsigned(d.diag_stat), unsigned(d.mltValid), unsigned(d.route_status),
                    unsigned(d.CSPscratch.scn), unsigned(d.CSPscratch.epid), unsigned(d.CSPscratch.network),
                    unsigned(d.CSPscratch.valid)});
    out.append(line, text(p, "\n"));
}

// One line of the link table dump (format in README.md).
void putLink(std::string& out, const LinkTblEntry& e, status_t st)
{
    char line[MAX_LINE];
    char* p = line;
    p = dec(text(putLoc(p, e.lnk_id.loc_id), " "), unsigned(e.lnk_id.port));
    p = dec(text(putLoc(text(p, " -> "), e.neighbor_id.loc_id), " "), unsigned(e.neighbor_id.port));
    p = dec(text(putLoc(text(p, " | "), e.exp_neighbor_id.loc_id), " "), unsigned(e.exp_neighbor_id.port));
    p = putStatus(text(p, " |"), st);
    p = putEach(p, {unsigned(e.switch_board), unsigned(e.riser_type), unsigned(e.plane_id)});
    p = hex(text(p, " "), e.link_reporting_mask, 8);
    p = putEach(p, {unsigned(e.scn), unsigned(e.no_nbr_exp_flag)});
    out.append(line, text(p, "\n"));
}

// One line of the network table dump (format in README.md).
void putNetwork(std::string& out, const NetworkTblEntry& n)
{
    char line[MAX_LINE];
    char* p = line;
    p = dec(p, n.network_id);
    p = putEach(p, {n.num_planes, n.plane_id, n.logical.num_ISBs, n.logical.num_NSBs, n.logical.num_endpoints,
                    n.physical.num_ISBs, n.physical.num_NSBs, n.physical.num_endpoints});
    out.append(line, text(p, "\n"));
}

// "f<frame>-<cage>" of a location, and "-<chip>:<port>" for a link end.
char* putFrameCage(char* p, const loc_id_t& l)
{
    return dec(text(dec(text(p, "f"), unsigned(l.frame)), "-"), unsigned(l.uid));
}

char* putLinkEnd(char* p, const lnk_id_t& l)
{
    p = dec(text(putFrameCage(p, l.loc_id), "-"), unsigned(l.loc_id.chip));
    return dec(text(p, ":"), unsigned(l.port));
}

}  // namespace

// ---------------------------------------------------------------- tables

int DeviceDB::ListDeviceTblEntry(std::list<DeviceTblEntry>& out)
{
    Store& s = store();
    Read r(s.lock);
    // The list may already hold entries from the caller, so success is judged by growth and not by
    // whether it is empty.
    size_t before = out.size();
    for (const auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c)
            if (u->present[c]) out.push_back(u->devOut(c));
    return out.size() == before ? DB_NOT_FOUND : SUCCESS;
}

namespace {

// Copies of the link entries for which keep(entry) holds; DB_NOT_FOUND when
// the table has no entry at all.
template <class F>
int listLinks(std::list<LinkTblEntry>& out, F keep)
{
    Store& s = store();
    Read r(s.lock);
    bool any = false;
    for (const auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c)
            for (unsigned p = 0; p < PORTS; ++p) {
                if (!u->linkPresent[c][p]) continue;
                any = true;
                if (keep(u->link[c][p])) out.push_back(u->linkOut(c, p));
            }
    return any ? SUCCESS : DB_NOT_FOUND;
}

}  // namespace

int DeviceDB::ListLinkTblEntry(std::list<LinkTblEntry>& out)
{
    return listLinks(out, [](const LinkTblEntry&) { return true; });
}

// Filters on the location inside the link entry, which matches the device's type because syncLinks
// copies it there after each retyping.
int DeviceDB::ListLinkTblEntry(std::list<LinkTblEntry>& out, unsigned type)
{
    return listLinks(out, [type](const LinkTblEntry& e) { return e.lnk_id.loc_id.type == type; });
}

int DeviceDB::ListNetworkTblEntry(std::list<NetworkTblEntry>& out)
{
    Store& s = store();
    Read r(s.lock);
    out.insert(out.end(), s.networks.begin(), s.networks.end());
    return s.networks.empty() ? DB_NOT_FOUND : SUCCESS;
}

int DeviceDB::getDeviceEntry(const loc_id_t& loc, DeviceTblEntry& out)
{
    Store& s = store();
    Read r(s.lock);
    const Unit* u = s.unit(loc);
    if (!u || !u->present[loc.chip]) return DB_NOT_FOUND;
    out = u->devOut(loc.chip);
    return SUCCESS;
}

int DeviceDB::getLinkEntry(const loc_id_t& loc, unsigned port, LinkTblEntry& out)
{
    Store& s = store();
    Read r(s.lock);
    if (!s.link(loc, port)) return DB_NOT_FOUND;
    // The second lookup can't fail, since link found an entry through the same unit and the lock
    // has been held all along.
    out = s.unit(loc)->linkOut(loc.chip, port);
    return SUCCESS;
}

int DeviceDB::DeviceExists(const loc_id_t& loc)
{
    return onDevice<Read>(loc, [](const DeviceTblEntry&) {});
}

// Answers 1 or 0, unlike the overload with a location, which returns a status code. A unit whose
// devices were all deleted counts as absent.
int DeviceDB::DeviceExists(unsigned frame, unsigned cage)
{
    Store& s = store();
    Read r(s.lock);
    const Unit* u = s.unit(unitKey(frame, cage));
    return u && u->any() ? 1 : 0;
}

// Looks the device up by frame, cage and chip and fills in the type the table has for it. The type
// passed in plays no part in the search and stays unchanged on DB_NOT_FOUND.
int DeviceDB::DeviceChipExists(loc_id_t& loc)
{
    return onDevice<Read>(loc, [&](const DeviceTblEntry& d) { loc.type = d.loc_id.type; });
}

int DeviceDB::DeviceLinkExists(const loc_id_t& loc, unsigned port)
{
    return onLink<Read>(loc, port, [](const LinkTblEntry&) {});
}

// Makes a whole board at once: eight chips with eight link ends each. One device already present
// at that frame and cage is enough for DB_EXISTS, and then nothing is changed, so a partly deleted
// board isn't filled up again.
int DeviceDB::createDeviceAndLinkEntries(unsigned frame, unsigned cage, unsigned type)
{
    if (!isSwitchType(type)) return ELEM_NOT_FOUND;
    Store& s = store();
    Write w(s.lock);
    Unit& u = s.makeUnit(frame, cage);
    if (u.any()) return DB_EXISTS;
    for (unsigned c = 0; c < CHIPS; ++c) {
        loc_id_t l;
        l.frame = frame;
        l.uid = cage;
        l.chip = c;
        l.type = type;
        u.makeDevice(c, l, PORTS);
    }
    return SUCCESS;
}

int DeviceDB::createSMAEntries(const loc_id_t& loc)
{
    Store& s = store();
    Write w(s.lock);
    unsigned c = loc.chip;
    // Tested before makeUnit, so a bad chip number doesn't leave an empty unit in the store.
    // Adapters are added one by one, and DB_EXISTS looks at this chip alone, not at the rest of
    // the CEC.
    if (c >= CHIPS) return ELEM_NOT_FOUND;
    Unit& u = s.makeUnit(loc.frame, loc.uid);
    if (u.present[c]) return DB_EXISTS;
    loc_id_t l = loc;
    l.type = SMA;
    u.makeAdapter(c, l);
    return SUCCESS;
}

// Network and plane go back to 0, the status to UNKNOWN and the route status is emptied. The
// endpoint map is a table of its own and keeps its entry for the adapter.
int DeviceDB::resetSMAentries(const loc_id_t& loc)
{
    Store& s = store();
    Write w(s.lock);
    Unit* u = s.unit(loc);
    unsigned c = loc.chip;
    if (!u || !u->present[c]) return DB_NOT_FOUND;
    loc_id_t l = u->dev[c].loc_id;
    l.network = 0;
    l.plane = 0;
    // The wiring stays; everything else starts again.
    lnk_id_t nbr[2], exp[2];
    for (unsigned p = 0; p < 2; ++p) {
        nbr[p] = u->link[c][p].neighbor_id;
        exp[p] = u->link[c][p].exp_neighbor_id;
    }
    u->makeAdapter(c, l);
    for (unsigned p = 0; p < 2; ++p) {
        u->link[c][p].neighbor_id = nbr[p];
        u->link[c][p].exp_neighbor_id = exp[p];
    }
    return SUCCESS;
}

// Drops the flags and leaves the records in place, as creating the device again rewrites them. The
// endpoint map isn't touched; removeLoc does that. The unit stays in the store, empty if this was
// its last device.
int DeviceDB::deleteRecords(const loc_id_t& loc)
{
    Store& s = store();
    Write w(s.lock);
    Unit* u = s.unit(loc);
    unsigned c = loc.chip;
    if (!u || !u->present[c]) return DB_NOT_FOUND;
    u->present[c] = false;
    for (unsigned p = 0; p < PORTS; ++p) u->linkPresent[c][p] = false;
    u->routeStatus[c].clear();
    return SUCCESS;
}

// Removes one link end; its device and the other ends stay. The far end keeps its own record of
// the cable.
int DeviceDB::deleteRecords(const loc_id_t& loc, unsigned port)
{
    Store& s = store();
    Write w(s.lock);
    if (!s.link(loc, port)) return DB_NOT_FOUND;
    s.unit(loc)->linkPresent[loc.chip][port] = false;
    return SUCCESS;
}

int DeviceDB::getDevType(loc_id_t& loc)
{
    return onDevice<Read>(loc, [&](const DeviceTblEntry& d) { loc.type = d.loc_id.type; });
}

int DeviceDB::ListLocationIDs(unsigned type, std::list<loc_id_t>& out)
{
    Store& s = store();
    Read r(s.lock);
    size_t before = out.size();
    for (const auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c)
            if (u->present[c] && u->dev[c].loc_id.type == type) out.push_back(u->dev[c].loc_id);
    return out.size() == before ? DB_NOT_FOUND : SUCCESS;
}

// The reader side is held for the inner block and ends before the file is opened. The text shows
// one state of the records, but statuses can change while it is being built, because setStatus
// takes the reader side too.
int DeviceDB::dumpTable(db_table_t table, const char* path)
{
    // Formatted straight from the tables under the reader side, written
    // without it: file output must not hold readers and writers back.
    std::string& out = dumpText();
    out += "# ";
    out += tableName(table);
    out += '\n';
    {
        Store& s = store();
        Read r(s.lock);
        if (table == DEVICE_TABLE) {
            out += "# loc status switch_board endpoint_id plane_id reporting path_valid diag mlt route_status "
                   "scratch(scn epid network valid)\n";
            for (const auto& u : s.units)
                for (unsigned c = 0; c < CHIPS; ++c)
                    if (u->present[c]) putDevice(out, u->dev[c], u->devSt(c));
        } else if (table == LINK_TABLE) {
            out += "# loc port -> neighbour port | expected port | status switch_board riser plane reporting scn "
                   "no_nbr_exp\n";
            for (const auto& u : s.units)
                for (unsigned c = 0; c < CHIPS; ++c)
                    for (unsigned p = 0; p < PORTS; ++p)
                        if (u->linkPresent[c][p]) putLink(out, u->link[c][p], u->linkSt(c, p));
        } else {
            out += "# network num_planes plane_id logical(ISBs NSBs endpoints) physical(ISBs NSBs endpoints)\n";
            for (const auto& n : s.networks) putNetwork(out, n);
        }
    }
    return writeWholeFile(path ? path : "", out);
}

// ---------------------------------------------------------------- status

status_t DeviceDB::getStatus(const loc_id_t& loc)
{
    Store& s = store();
    Read r(s.lock);
    const Unit* u = s.unit(loc);
    return u && u->present[loc.chip] ? u->devSt(loc.chip) : NO_STATUS;
}

status_t DeviceDB::getStatus(const loc_id_t& loc, unsigned port)
{
    Store& s = store();
    Read r(s.lock);
    if (!s.link(loc, port)) return NO_STATUS;
    return s.unit(loc)->linkSt(loc.chip, port);
}

// Status changes take the reader side: they change no structure.
int DeviceDB::setStatus(const loc_id_t& loc, status_t st)
{
    Store& s = store();
    Read r(s.lock);
    Unit* u = s.unit(loc);
    if (!u || !u->present[loc.chip]) return DB_NOT_FOUND;
    u->setDevSt(loc.chip, st);
    return SUCCESS;
}

int DeviceDB::setStatus(const loc_id_t& loc, unsigned port, status_t st)
{
    Store& s = store();
    Read r(s.lock);
    if (!s.link(loc, port)) return DB_NOT_FOUND;
    s.unit(loc)->setLinkSt(loc.chip, port, st);
    return SUCCESS;
}

int DeviceDB::setStatuses(const loc_id_t& loc, status_t st)
{
    Store& s = store();
    Read w(s.lock);
    Unit* u = s.unit(loc);
    if (!u || !u->present[loc.chip]) return DB_NOT_FOUND;
    s.setDeviceStatusAndLinks(*u, loc.chip, st);
    return SUCCESS;
}

// Applies to a whole board or CEC. Chips are done one after another under the reader side, so
// someone reading at the same moment may find the board half changed.
int DeviceDB::setStatuses(unsigned frame, unsigned cage, status_t st)
{
    Store& s = store();
    Read w(s.lock);
    Unit* u = s.unit(unitKey(frame, cage));
    if (!u || !u->any()) return DB_NOT_FOUND;
    for (unsigned c = 0; c < CHIPS; ++c)
        if (u->present[c]) s.setDeviceStatusAndLinks(*u, c, st);
    return SUCCESS;
}

// Cage 0 means each cage of the frame. The match is made on the unit's base location, so it walks
// all units instead of using the hash. DB_NOT_FOUND means no device was present in what matched.
int DeviceDB::setFrameStatuses(unsigned frame, status_t st, unsigned cage)
{
    Store& s = store();
    Read w(s.lock);
    bool any = false;
    for (auto& u : s.units) {
        if (u->base.frame != frame || (cage != 0 && u->base.uid != cage)) continue;
        for (unsigned c = 0; c < CHIPS; ++c)
            if (u->present[c]) {
                s.setDeviceStatusAndLinks(*u, c, st);
                any = true;
            }
    }
    return any ? SUCCESS : DB_NOT_FOUND;
}

// Takes no lock and touches no table, so the dump code may call it while it holds the reader side.
// A value without a case gives a fixed text and not a null pointer, which lets callers print the
// result as it is.
const char* DeviceDB::statString(int st)
{
    switch (st) {
    case UNKNOWN: return "UNKNOWN";
    case POWERED_OFF: return "POWERED_OFF";
    case POWERED_ON: return "POWERED_ON";
    case RCVR_GOOD: return "RCVR_GOOD";
    case TIMING: return "TIMING";
    case RECABLED: return "RECABLED";
    case INITIALIZED: return "INITIALIZED";
    case INITIALIZATION_FAILED: return "INITIALIZATION_FAILED";
    case BAD_LOCATION_ID: return "BAD_LOCATION_ID";
    case UNKNOWN_NEIGHBOR: return "UNKNOWN_NEIGHBOR";
    case PROBABLY_DISABLED: return "PROBABLY_DISABLED";
    case KNOWN_DISABLED: return "KNOWN_DISABLED";
    case ERROR_DISABLED: return "ERROR_DISABLED";
    case MISWIRED: return "MISWIRED";
    case DIAGNOSTIC: return "DIAGNOSTIC";
    case WRAPPED: return "WRAPPED";
    case UNREACHABLE_ON_SERVICE_NETWORK: return "UNREACHABLE_ON_SERVICE_NETWORK";
    case BAD_SMA: return "BAD_SMA";
    case ERROR_THRESHOLD_REACHED: return "ERROR_THRESHOLD_REACHED";
    case UNFENCE_FAILED: return "UNFENCE_FAILED";
    case NO_RISER: return "NO_RISER";
    case NO_NBR_EXPECTED: return "NO_NBR_EXPECTED";
    case NO_SIGNAL: return "NO_SIGNAL";
    case UNKNOWN_DEVICE: return "UNKNOWN_DEVICE";
    default: return "UNDEFINED_STATUS";
    }
}

int DeviceDB::setSwitchDiagState(const loc_id_t& loc, unsigned short state)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) { d.diag_stat = state; });
}

int DeviceDB::updateChipReporting(const loc_id_t& loc, unsigned value)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) { d.chip_reporting_mask = value; });
}

int DeviceDB::updateLinkReporting(const loc_id_t& loc, zrk_register_t& reg)
{
    // Error-enable registers 0x23 and 0x24 cover ports 0-3 and 4-7.
    if (reg.addr != 0x23 && reg.addr != 0x24) return ELEM_NOT_FOUND;
    // Address 0x23 gives first port 0 and 0x24 gives 4, so the same value goes to ports 0-3 or
    // 4-7. Link ends that don't exist are passed over: on an adapter 0x23 reaches two ends, and
    // 0x24 reaches none and still returns SUCCESS.
    unsigned first = (reg.addr - 0x23) * 4;
    Store& s = store();
    Write w(s.lock);
    if (!s.dev(loc)) return DB_NOT_FOUND;
    for (unsigned p = first; p < first + 4; ++p)
        if (LinkTblEntry* e = s.link(loc, p)) e->link_reporting_mask = reg.value;
    return SUCCESS;
}

int DeviceDB::setMLTValid(const loc_id_t& loc, MLTStatus value)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) { d.mltValid = uint8_t(value); });
}

// ------------------------------------------------------------- neighbours

int DeviceDB::getNeighbor(const loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nport)
{
    Store& s = store();
    Read r(s.lock);
    const LinkTblEntry* e = s.link(loc, port);
    if (!e) return DB_NOT_FOUND;
    // The stored neighbour is taken first and stays the answer when the far device isn't in the
    // tables. When it is, its current location replaces the stored one in the result; the link
    // record itself isn't updated.
    nbr = e->neighbor_id.loc_id;
    nport = e->neighbor_id.port;
    // The far end as the tables hold it now: its type, network and plane
    // may have been assigned after the neighbour was recorded.
    if (!emptyLoc(nbr))
        if (const DeviceTblEntry* d = s.dev(nbr)) nbr = d->loc_id;
    return SUCCESS;
}

// Records one direction only. The far end's record stays as it was; linkNeighbors sets both in one
// step.
int DeviceDB::setNeighbor(const loc_id_t& loc, unsigned port, const loc_id_t& nbr, unsigned nport)
{
    return onLink<Write>(loc, port, [&](LinkTblEntry& e) { e.neighbor_id = lnkOf(nbr, nport); });
}

// Returns the location as it was recorded, without the fresh lookup that getNeighbor does, so
// type, network and plane may differ from what the device has now.
int DeviceDB::getExpNeighbor(const loc_id_t& loc, unsigned port, loc_id_t& nbr, unsigned& nport)
{
    return onLink<Read>(loc, port, [&](const LinkTblEntry& e) {
        nbr = e.exp_neighbor_id.loc_id;
        nport = e.exp_neighbor_id.port;
    });
}

int DeviceDB::setExpNeighbor(const loc_id_t& loc, unsigned port, const loc_id_t& nbr, unsigned nport)
{
    return onLink<Write>(loc, port, [&](LinkTblEntry& e) { e.exp_neighbor_id = lnkOf(nbr, nport); });
}

// Both ends are looked up before either is changed, so a missing one leaves the other untouched.
// Doing both under one hold of the writer side means no reader sees a cable that is known at one
// end only.
int DeviceDB::linkNeighbors(const loc_id_t& a, unsigned pa, const loc_id_t& b, unsigned pb)
{
    Store& s = store();
    Write w(s.lock);
    LinkTblEntry* ea = s.link(a, pa);
    LinkTblEntry* eb = s.link(b, pb);
    if (!ea || !eb) return DB_NOT_FOUND;
    ea->neighbor_id.loc_id = b;
    ea->neighbor_id.port = pb;
    eb->neighbor_id.loc_id = a;
    eb->neighbor_id.port = pa;
    // An adapter cabled to a numbered node port takes that port's switch
    // connection number, also when it was moved there.
    auto takeScn = [](LinkTblEntry* sma, const LinkTblEntry* sw) {
        if (sma->lnk_id.loc_id.type == SMA && sw->lnk_id.loc_id.type != SMA && sw->scn != NO_ID) sma->scn = sw->scn;
    };
    takeScn(ea, eb);
    takeScn(eb, ea);
    return SUCCESS;
}

// Works the flag out afresh for each link end, setting it or clearing it, so it should run after
// the expected neighbours have been filled in. A change to an expected neighbour doesn't update
// the flag by itself.
int DeviceDB::setNoNbrExpectedFlag()
{
    Store& s = store();
    Write w(s.lock);
    for (auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c)
            for (unsigned p = 0; p < PORTS; ++p)
                if (u->linkPresent[c][p]) {
                    LinkTblEntry& e = u->link[c][p];
                    e.no_nbr_exp_flag = emptyLoc(e.exp_neighbor_id.loc_id) ? 1 : 0;
                }
    return SUCCESS;
}

// Looks at the whole unit; the chip in `loc` only has to be in range. MISWIRES_FOUND is returned
// if at least one link differed, and the check goes on through the rest, so all of them are
// marked. A link that matches keeps the status it had.
int DeviceDB::checkForSwitchMiswires(const loc_id_t& loc)
{
    Store& s = store();
    Write w(s.lock);
    Unit* u = s.unit(loc);
    if (!u) return DB_NOT_FOUND;
    int rc = SUCCESS;
    for (unsigned c = 0; c < CHIPS; ++c)
        for (unsigned p = 0; p < PORTS; ++p) {
            if (!u->linkPresent[c][p] || !isSwitchType(u->dev[c].loc_id.type)) continue;
            LinkTblEntry& e = u->link[c][p];
            const lnk_id_t& n = e.neighbor_id;
            const lnk_id_t& x = e.exp_neighbor_id;
            // Without both a found and an expected neighbour there is nothing to compare, so such
            // a link isn't called miswired.
            if (emptyLoc(n.loc_id) || emptyLoc(x.loc_id)) continue;
            // The port counts as well as the device: expecting frame 2, cage 1, chip 4, port 1 and
            // finding port 2 of the same chip is a miswire. Type, network and plane are left out,
            // as they may have been assigned to one of the records only.
            if (!sameDevice(n.loc_id, x.loc_id) || n.port != x.port) {
                u->setLinkSt(c, p, MISWIRED);
                rc = MISWIRES_FOUND;
            }
        }
    return rc;
}

int DeviceDB::setRiserType(const loc_id_t& loc, unsigned port, unsigned char type)
{
    return onLink<Write>(loc, port, [&](LinkTblEntry& e) { e.riser_type = type; });
}

// A link end that doesn't exist gives 0, the value riserString prints as NONE.
unsigned char DeviceDB::getRiserType(const loc_id_t& loc, unsigned port)
{
    unsigned char t = 0;
    onLink<Read>(loc, port, [&](const LinkTblEntry& e) { t = e.riser_type; });
    return t;
}

const char* DeviceDB::riserString(unsigned char type)
{
    switch (type) {
    case 0x80: return "LDC";
    case 0x81: return "FBC";
    case 0x82: return "OPT";
    case 0x83: return "WRAP";
    case 0x03: return "EMPTY";
    case 0: return "NONE";
    default: return "UNKNOWN_RISER";
    }
}

// Searches for the index that fits both chip and port half: odd indices go with ports 0 and 1,
// even ones with 2 and 3. Chip 5, port 0 passes over index 2 and stops at 3, giving 4; chip 5,
// port 2 stops at 2, giving 3. Ports above 3 have no riser and give 0.
int DeviceDB::getRiserId(int chip, int port)
{
    // Slot i serves chip kSlotChip[i]: odd slots ports 0-1, even slots
    // ports 2-3 (slots counted from 1 here, indices from 0 in the table).
    static const int kSlotChip[16] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};
    if (chip < 0 || chip > 7 || port < 0 || port > 3) return 0;
    for (int i = 0; i < 16; ++i)
        if (kSlotChip[i] == chip && ((i % 2 == 1) == (port < 2))) return i + 1;
    return 0;
}

// --------------------------------------------------------------- networks

int DeviceDB::setPlaneID(const loc_id_t& loc, unsigned plane)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) { d.plane_id = uint8_t(plane); });
}

int DeviceDB::setPlaneID(const loc_id_t& loc, unsigned port, unsigned plane)
{
    return onLink<Write>(loc, port, [&](LinkTblEntry& e) { e.plane_id = uint8_t(plane); });
}

// Retypes each present chip of the board in place and gives all of them the same board number.
// syncLinks has to follow for each chip so that its link entries carry the new type and number
// too.
int DeviceDB::setTypeSwitch(unsigned frame, unsigned cage, unsigned type, unsigned switchnum)
{
    if (!isSwitchType(type)) return ELEM_NOT_FOUND;
    Store& s = store();
    Write w(s.lock);
    Unit* u = s.unit(unitKey(frame, cage));
    if (!u || !u->any()) return DB_NOT_FOUND;
    for (unsigned c = 0; c < CHIPS; ++c) {
        if (!u->present[c]) continue;
        u->dev[c].loc_id.type = type;
        u->dev[c].switch_board = uint16_t(switchnum);
        s.syncLinks(*u, c);
    }
    return SUCCESS;
}

int DeviceDB::getSwitchNum(const loc_id_t& loc, unsigned short& num)
{
    return onDevice<Read>(loc, [&](const DeviceTblEntry& d) { num = d.switch_board; });
}

// Returns 0 for an unknown device, which can't be told from a board whose number is 0. Callers
// that need the difference use the overload with a status code.
unsigned short DeviceDB::getSwitchNum(const loc_id_t& loc)
{
    unsigned short n = 0;
    getSwitchNum(loc, n);
    return n;
}

// Overwrites network and plane in the caller's location in each case, with 0 when the device is
// unknown, so old values can't be taken for current ones. DB_NO_NETWORK means the device is there
// but still on network 0.
int DeviceDB::getNetworkPlane(loc_id_t& loc)
{
    Store& s = store();
    Read r(s.lock);
    const DeviceTblEntry* d = s.dev(loc);
    if (!d) {
        loc.network = 0;
        loc.plane = 0;
        return DB_NOT_FOUND;
    }
    loc.network = d->loc_id.network;
    loc.plane = d->loc_id.plane;
    return loc.network == 0 ? DB_NO_NETWORK : SUCCESS;
}

// Appends without looking for an entry with the same network and plane. GetLogicalTopo would then
// find the earlier one.
int DeviceDB::createNetworkEntry(const NetworkTblEntry& entry)
{
    Store& s = store();
    Write w(s.lock);
    s.networks.push_back(entry);
    return SUCCESS;
}

// Swaps the whole table under one hold of the writer side, so readers see the old set or the new
// one and no empty table in between.
int DeviceDB::refreshNetworkTable(const std::list<NetworkTblEntry>& entries)
{
    Store& s = store();
    Write w(s.lock);
    s.networks.assign(entries.begin(), entries.end());
    return SUCCESS;
}

// Puts switches on network N by their plane_id: a match with P becomes plane 0, a match with Q
// plane 1. With P = 3, Q = 5 and two planes, a chip with plane_id 5 gets plane 1; with a plane
// count of 1 it is skipped and keeps its old network. Adapters aren't touched here;
// updateExpectedNwPlane places those.
int DeviceDB::setNetworkPlane(unsigned planecount, unsigned P, unsigned Q, unsigned N, unsigned endpoints)
{
    if (N == 0 || N > 7) return ELEM_NOT_FOUND;
    Store& s = store();
    Write w(s.lock);
    bool any = false;
    for (auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c) {
            if (!u->present[c] || !isSwitchType(u->dev[c].loc_id.type)) continue;
            unsigned pid = u->dev[c].plane_id;
            if (pid != P && !(planecount > 1 && pid == Q)) continue;
            u->dev[c].loc_id.network = N;
            u->dev[c].loc_id.plane = (pid == P) ? 0 : 1;
            s.syncLinks(*u, c);
            any = true;
        }
    for (auto& n : s.networks)
        if (n.network_id == N) {
            n.num_planes = planecount;
            // Fills in the physical count only where none was recorded, so a number already there
            // is kept.
            if (n.physical.num_endpoints == 0) n.physical.num_endpoints = endpoints;
        }
    return any ? SUCCESS : DB_NOT_FOUND;
}

int DeviceDB::clearNetworkTable()
{
    Store& s = store();
    Write w(s.lock);
    s.networks.clear();
    return SUCCESS;
}

// A network has one entry for each plane, so ids are added once and then sorted. Network 0 is left
// out because it marks planes not yet identified. Ids already in the caller's vector stay, take
// part in the duplicate test and count for the result.
int DeviceDB::listNetworkIds(std::vector<unsigned>& ids)
{
    Store& s = store();
    Read r(s.lock);
    for (const auto& n : s.networks)
        if (n.network_id != 0 && std::find(ids.begin(), ids.end(), n.network_id) == ids.end())
            ids.push_back(n.network_id);
    std::sort(ids.begin(), ids.end());
    return ids.empty() ? DB_NOT_FOUND : SUCCESS;
}

int DeviceDB::numNetworks()
{
    std::vector<unsigned> ids;
    listNetworkIds(ids);
    return int(ids.size());
}

// Adds the planes missing from `planes` and returns the size of the whole vector, so it must come
// in empty if the result is to be this network's count.
int DeviceDB::numPlanes(unsigned network, std::vector<unsigned>& planes)
{
    Store& s = store();
    Read r(s.lock);
    for (const auto& n : s.networks)
        if (n.network_id == network && std::find(planes.begin(), planes.end(), n.plane_id) == planes.end())
            planes.push_back(n.plane_id);
    return int(planes.size());
}

std::vector<unsigned> DeviceDB::numPlanes(unsigned network)
{
    std::vector<unsigned> v;
    numPlanes(network, v);
    return v;
}

int DeviceDB::GetLogicalTopo(unsigned network, unsigned plane, topo_t& topo)
{
    Store& s = store();
    Read r(s.lock);
    for (const auto& n : s.networks)
        if (n.network_id == network && n.plane_id == plane) {
            topo = n.logical;
            return SUCCESS;
        }
    // The caller's topology is reset on failure, so it doesn't keep figures from an earlier call.
    topo = topo_t();
    return DB_NOT_FOUND;
}

int DeviceDB::getLogicalEpCounts(std::vector<int>& counts)
{
    Store& s = store();
    Read r(s.lock);
    // Keyed by plane, so the counts come out in order of plane number whatever the order of the
    // table. If two entries name the same plane, the later one counts.
    std::map<unsigned, int> byPlane;
    for (const auto& n : s.networks)
        if (n.network_id == 1) byPlane[n.plane_id] = int(n.logical.num_endpoints);
    // Before the networks are identified the table holds the recognised
    // planes, network 0: their counts are the network's to be.
    if (byPlane.empty())
        for (const auto& n : s.networks)
            if (n.network_id == 0) byPlane[n.plane_id] = int(n.logical.num_endpoints);
    for (const auto& p : byPlane) counts.push_back(p.second);
    return byPlane.empty() ? DB_NOT_FOUND : SUCCESS;
}

// Builds one summary for each switch board and totals over all of them. A board counts as
// uninitialised if one of its present chips isn't INITIALIZED, whatever its links say. Statuses
// are read one by one while they may be changing, so the sums are a picture taken in passing.
int DeviceDB::SwitchSummary(std::list<sw_sum>& out, int& uninit, int& miswires)
{
    Store& s = store();
    Read r(s.lock);
    uninit = 0;
    miswires = 0;
    for (const auto& u : s.units) {
        // The type of chip 0 stands for the board. deleteRecords leaves the old contents in place,
        // so a board that lost chip 0 is still known by its type.
        if (!u->any() || !isSwitchType(u->dev[0].loc_id.type)) continue;
        sw_sum sum;
        sum.loc = u->dev[0].loc_id;
        sum.loc.chip = 0;
        bool allInit = true;
        for (unsigned c = 0; c < CHIPS; ++c) {
            if (!u->present[c]) continue;
            if (u->devSt(c) != INITIALIZED) allInit = false;
            bool node = u->dev[c].loc_id.type == NSB && c >= 4;
            for (unsigned p = 0; p < PORTS; ++p) {
                if (!u->linkPresent[c][p]) continue;
                // A copy with the status read once, so the tests below all judge the same value
                // even if it changes meanwhile.
                LinkTblEntry e = u->linkOut(c, p);
                bool ok = e.status == INITIALIZED;
                bool bad = e.status == MISWIRED || e.status == KNOWN_DISABLED || e.status == ERROR_DISABLED ||
                           e.status == PROBABLY_DISABLED || e.status == INITIALIZATION_FAILED ||
                           e.status == UNKNOWN_NEIGHBOR || e.status == BAD_LOCATION_ID ||
                           e.status == ERROR_THRESHOLD_REACHED || e.status == UNFENCE_FAILED ||
                           e.status == NO_SIGNAL || e.status == WRAPPED;
                if (e.status == MISWIRED) ++sum.miswires;
                // Ports 4-7 are onboard links. Ports 0-3 go to adapters on chips 4-7 of a node
                // board and to other switches elsewhere: on an NSB chip 5 port 2 counts as sma,
                // chip 2 port 2 as s2s and chip 5 port 6 as onboard. A status that is neither ok
                // nor bad, such as TIMING, is in no count.
                int& okc = p >= 4 ? sum.onboardok : node ? sum.smaok : sum.s2sok;
                int& errc = p >= 4 ? sum.onboarderr : node ? sum.smaerr : sum.s2serr;
                if (ok) ++okc;
                if (bad) ++errc;
            }
        }
        if (!allInit) ++uninit;
        miswires += sum.miswires;
        out.push_back(sum);
    }
    return out.empty() ? DB_NOT_FOUND : SUCCESS;
}

// Returns the number itself and not a status code; 0 also stands for a network nobody is on.
int DeviceDB::ListActiveEndpoints(unsigned network)
{
    Store& s = store();
    Read r(s.lock);
    int n = 0;
    for (const auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c)
            if (u->hasSma(c) && u->dev[c].loc_id.network == network &&
                u->devSt(c) == INITIALIZED)
                ++n;
    return n;
}

// Derives each node port's number from its board, chip and port, and copies it to the adapter
// cabled there. It depends on board numbers, types, networks and planes, so it belongs after
// setTypeSwitch and setNetworkPlane, and has to be run again when those change.
int DeviceDB::setAllScns()
{
    Store& s = store();
    Write w(s.lock);
    // A node board's place in its plane is its switch number less the
    // intermediate boards numbered before it; a plane holds N = 16 x node
    // boards endpoints and a network's second plane counts on from N.
    struct PlaneSize {
        unsigned isbs = 0, nsbs = 0;
        bool known = false;
    };
    // One slot for each network and plane, 16 in all: network 1, plane 1 is slot 3. The masks keep
    // the index inside the array.
    auto key = [](unsigned net, unsigned plane) { return (net & 7) * 2 + (plane & 1); };
    PlaneSize size[16];
    for (const auto& n : s.networks) {
        if (n.network_id == 0 || n.network_id > 7 || n.plane_id > 1) continue;
        PlaneSize& z = size[key(n.network_id, n.plane_id)];
        z.isbs = n.logical.num_ISBs;
        z.nsbs = n.logical.num_NSBs;
        z.known = true;
    }
    // Without a network entry: the highest intermediate board number and
    // the node boards seen.
    for (auto& u : s.units) {
        if (!u->present[0]) continue;
        const loc_id_t& l = u->dev[0].loc_id;
        PlaneSize& z = size[key(l.network, l.plane)];
        if (z.known) continue;
        unsigned sw = u->dev[0].switch_board;
        if (l.type == ISB && sw > z.isbs) z.isbs = sw;
    }
    for (auto& u : s.units) {
        if (!u->present[0]) continue;
        const loc_id_t& l = u->dev[0].loc_id;
        PlaneSize& z = size[key(l.network, l.plane)];
        unsigned sw = u->dev[0].switch_board;
        if (!z.known && l.type == NSB && sw > z.isbs && sw - z.isbs > z.nsbs) z.nsbs = sw - z.isbs;
    }
    uint16_t low = NO_ID;
    for (auto& u : s.units)
        for (unsigned c = 4; c < CHIPS; ++c) {
            if (!u->present[c] || u->dev[c].loc_id.type != NSB || u->dev[c].switch_board == 0) continue;
            const loc_id_t& l = u->dev[c].loc_id;
            const PlaneSize& z = size[key(l.network, l.plane)];
            const PlaneSize& first = size[key(l.network, 0)];
            unsigned sw = u->dev[c].switch_board;
            // Node boards are numbered after the intermediate ones, so a lower number has no place
            // here. Without this line the unsigned subtraction below would wrap round to a huge
            // board index.
            if (sw <= z.isbs) continue;
            unsigned board = sw - 1 - z.isbs;
            // The second plane starts after the ports of the first: four node boards in plane 0
            // give a base of 64. If plane 0 has no known size, the second plane's own size is used
            // in its place.
            unsigned base = l.plane ? 16 * (first.nsbs ? first.nsbs : z.nsbs) : 0;
            for (unsigned p = 0; p < 4; ++p) {
                if (!u->linkPresent[c][p]) continue;
                LinkTblEntry& e = u->link[c][p];
                // Sixteen numbers for each board, four for each of chips 4-7. With 4 intermediate
                // boards, board number 6 has index 1, so chip 5, port 2 gets 16 + 4 + 2 = 22; on
                // plane 1 with a base of 64 it gets 86.
                uint16_t scn = uint16_t(base + board * 16 + (c - 4) * 4 + p);
                e.scn = scn;
                const lnk_id_t& n = e.neighbor_id;
                // The adapter end takes the same number as the port it is plugged into, which is
                // where getScn and addInfoEntries read it. The type is checked because a node port
                // may also lead to a switch.
                if (!emptyLoc(n.loc_id))
                    if (LinkTblEntry* a = s.link(n.loc_id, n.port))
                        if (a->lnk_id.loc_id.type == SMA) a->scn = scn;
                if (l.network == 1 && l.plane == 1 && scn < low) low = scn;
            }
        }
    // Stored even when no port of network 1, plane 1 was numbered; it is then NO_ID, so an old
    // lowest number doesn't survive.
    DeviceDB::p1_low_scn = low;
    return SUCCESS;
}

// `chipAffil` is indexed by chip and applies alike to each CEC in the list: the adapter at chip 3
// takes network and plane from element 3. Unknown CECs are passed over and the result is still
// SUCCESS. The endpoint map isn't moved along with the adapters.
int DeviceDB::updateExpectedNwPlane(const std::list<loc_id_t>& cecs, loc_id_t chipAffil[8])
{
    Store& s = store();
    Write w(s.lock);
    for (const auto& cec : cecs) {
        Unit* u = s.unit(cec);
        if (!u) continue;
        for (unsigned c = 0; c < CHIPS; ++c) {
            if (!u->present[c] || u->dev[c].loc_id.type != SMA) continue;
            u->dev[c].loc_id.network = chipAffil[c].network;
            u->dev[c].loc_id.plane = chipAffil[c].plane;
            s.syncLinks(*u, c);
        }
    }
    return SUCCESS;
}

// Writes networks, then boards, then links, all from one hold of the reader side, which ends
// before the file is written. A cable known at both ends appears twice, once from each.
int DeviceDB::writeTopology()
{
    std::string& out = dumpText();
    out += "# topology\n";
    {
        Store& s = store();
        Read r(s.lock);
        for (const auto& n : s.networks) {
            char line[MAX_LINE];
            char* p = line;
            p = dec(text(p, "network "), n.network_id);
            p = dec(text(p, " plane "), n.plane_id);
            p = dec(text(p, " planes "), n.num_planes);
            p = dec(text(p, " NSBs "), n.logical.num_NSBs);
            p = dec(text(p, " ISBs "), n.logical.num_ISBs);
            p = dec(text(p, " endpoints "), n.logical.num_endpoints);
            out.append(line, text(p, "\n"));
        }
        for (const auto& u : s.units)
            for (unsigned c = 0; c < CHIPS; ++c) {
                if (!u->present[c]) continue;
                const loc_id_t& l = u->dev[c].loc_id;
                // One line for each board, taken from chip 0. A board without that chip gets no
                // line, though its other chips' links are still listed below.
                if (!isSwitchType(l.type) || l.chip != 0) continue;
                char line[MAX_LINE];
                char* p = line;
                p = text(putFrameCage(text(p, "board "), l), l.type == ISB ? " ISB " : " NSB ");
                p = dec(p, u->dev[c].switch_board);
                p = dec(text(p, " network "), unsigned(l.network));
                p = dec(text(p, " plane "), unsigned(l.plane));
                out.append(line, text(p, "\n"));
            }
        for (const auto& u : s.units)
            for (unsigned c = 0; c < CHIPS; ++c)
                for (unsigned port = 0; port < PORTS; ++port) {
                    if (!u->linkPresent[c][port]) continue;
                    const LinkTblEntry& e = u->link[c][port];
                    if (emptyLoc(e.neighbor_id.loc_id)) continue;
                    char line[MAX_LINE];
                    char* p = line;
                    p = putLinkEnd(text(p, "link "), e.lnk_id);
                    p = putLinkEnd(text(p, e.neighbor_id.loc_id.type == SMA ? " -> SMA " : " -> SW "), e.neighbor_id);
                    p = text(text(p, " "), statString(u->linkSt(c, port)));
                    out.append(line, text(p, "\n"));
                }
    }
    return writeWholeFile("/var/lumo/log/topology.out", out);
}

// Bad means cabled and not INITIALIZED, which includes links still coming up. Link ends without a
// neighbour are left out. The result is SUCCESS also when nothing was added.
int DeviceDB::ListBadLinks(unsigned network, std::list<lnk_id_t>& out)
{
    Store& s = store();
    Read r(s.lock);
    for (const auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c)
            for (unsigned p = 0; p < PORTS; ++p) {
                if (!u->linkPresent[c][p]) continue;
                const LinkTblEntry& e = u->link[c][p];
                if (e.lnk_id.loc_id.network != network || emptyLoc(e.neighbor_id.loc_id)) continue;
                if (u->linkSt(c, p) != INITIALIZED) out.push_back(e.lnk_id);
            }
    return SUCCESS;
}

// --------------------------------------------------------------- adapters

int DeviceDB::getSMAchips(const loc_id_t& cec, std::vector<unsigned>& chips)
{
    return onAdaptersOf(cec, [&](const Unit&, unsigned c) { chips.push_back(c); });
}

// Goes through the vector overload, which takes and drops the lock itself; the copy into the list
// then needs none.
int DeviceDB::getSMAchips(const loc_id_t& cec, std::list<unsigned>& chips)
{
    std::vector<unsigned> v;
    int rc = getSMAchips(cec, v);
    chips.insert(chips.end(), v.begin(), v.end());
    return rc;
}

int DeviceDB::getCECsma(const loc_id_t& cec, std::list<lnk_id_t>& out)
{
    // Lists ports 0 and 1 of each adapter from the device record, whether or not the link end is
    // still present.
    return onAdaptersOf(cec, [&](const Unit& u, unsigned c) {
        for (unsigned p = 0; p < 2; ++p) {
            lnk_id_t l;
            l.loc_id = u.dev[c].loc_id;
            l.port = p;
            out.push_back(l);
        }
    });
}

uint16_t DeviceDB::getScn(const loc_id_t& loc)
{
    Store& s = store();
    Read r(s.lock);
    // An adapter's number is read from its port 0. NO_ID covers both a missing link end and one
    // not yet numbered.
    const LinkTblEntry* e = s.link(loc, 0);
    return e ? e->scn : NO_ID;
}

int DeviceDB::getScratchData(const loc_id_t& loc, SMAstate_t& st)
{
    return onDevice<Read>(loc, [&](const DeviceTblEntry& d) { st = d.CSPscratch; });
}

int DeviceDB::setScratchData(const loc_id_t& loc, const SMAstate_t& st)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) { d.CSPscratch = st; });
}

// Records the id in the device and the way back in smaByEpid. The key of the adapter's former id
// isn't removed; getSMAloc sees that it no longer fits. The endpoint map isn't touched, as that is
// filled through EP_map.
int DeviceDB::setEPid(const loc_id_t& loc, unsigned short epid)
{
    Store& s = store();
    Write w(s.lock);
    DeviceTblEntry* d = s.dev(loc);
    if (!d) return DB_NOT_FOUND;
    d->endpoint_id = epid;
    s.smaByEpid[epid] = Store::devKey(loc);
    return SUCCESS;
}

int DeviceDB::getSMAloc(unsigned short epid, loc_id_t& loc)
{
    Store& s = store();
    Read r(s.lock);
    // Keyed: the adapter the id was last given to, when it still holds it.
    auto it = s.smaByEpid.find(epid);
    if (it != s.smaByEpid.end()) {
        const uint32_t k = it->second;
        // Takes the device key apart again: 0x3125 gives unit 0x312 and chip 5. The key may be out
        // of date, since the adapter can have been deleted or given another id, so presence, type
        // and id are all tested before it is believed.
        Unit* u = s.unit(k >> 4);
        const unsigned c = k & 0xF;
        if (u && c < CHIPS && u->hasSma(c) && u->dev[c].endpoint_id == epid) {
            loc = u->dev[c].loc_id;
            return SUCCESS;
        }
    }
    // Still needed when the key fails. If adapters A and B both get id 5 and B then gets 7, the
    // key for 5 points to B, which no longer holds it; this search finds A.
    for (const auto& u : s.units)
        for (unsigned c = 0; c < CHIPS; ++c)
            if (u->hasSma(c) && u->dev[c].endpoint_id == epid) {
                loc = u->dev[c].loc_id;
                return SUCCESS;
            }
    return DB_NOT_FOUND;
}

int DeviceDB::ListGoodSMAs(unsigned network, std::list<loc_id_t>& out)
{
    listAdapters(network, out, [](const Unit& u, unsigned c) {
        return u.devSt(c) == INITIALIZED && u.dev[c].endpoint_id != NO_ID;
    });
    return SUCCESS;
}

// `ringSelect` sets the order of the adapters within each CEC, while the CECs stay in order of
// creation. With {4, 0, ...} chip 4 is listed before chip 0. The mask keeps each value a usable
// index, and a chip named twice is listed twice.
int DeviceDB::getCandidateList(std::list<loc_id_t>& out, const unsigned ringSelect[8])
{
    Store& s = store();
    Read r(s.lock);
    for (const auto& u : s.units)
        for (unsigned i = 0; i < CHIPS; ++i) {
            unsigned c = ringSelect[i] & 7;
            const DeviceTblEntry& d = u->dev[c];
            if (u->hasSma(c) && u->devSt(c) == INITIALIZED) out.push_back(d.loc_id);
        }
    return SUCCESS;
}

namespace {

// The route manager's reading of an adapter's route table.
bool routeTableInPlace(const DeviceTblEntry& d)
{
    if (d.loc_id.type != SMA) return false;
    if (d.RouteTblState == DeviceTblEntry::NO_ROUTE_STATE) return d.RouteTblTopology != 0;
    return d.RouteTblState == IDEAL_APPLIED || d.RouteTblState == DELTAS_APPLIED;
}

}  // namespace

// Returns DB_RTVALID or 0 and no status code, so an unknown device looks the same as one without a
// route table.
int DeviceDB::getRouteTableValid(const loc_id_t& loc)
{
    bool valid = false;
    onDevice<Read>(loc, [&](const DeviceTblEntry& d) { valid = routeTableInPlace(d); });
    return valid ? DB_RTVALID : 0;
}

int DeviceDB::getRouteTableValid(unsigned network, std::list<loc_id_t>& out)
{
    listAdapters(network, out, [](const Unit& u, unsigned c) { return routeTableInPlace(u.dev[c]); });
    return SUCCESS;
}

unsigned DeviceDB::getRouteTableTopology(const loc_id_t& loc)
{
    unsigned topo = 0;
    onDevice<Read>(loc, [&](const DeviceTblEntry& d) {
        if (d.loc_id.type == SMA) topo = d.RouteTblTopology;
    });
    return topo;
}

// The overloads differ in the type of the second argument: an unsigned value is the topology, a
// routeTblStatus is the state. Each writes a field of its own and also the shared word that the
// device dump prints, so that word shows whichever was set last.
int DeviceDB::setRouteTableValid(const loc_id_t& loc, unsigned value)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) {
        d.RouteTblTopology = value;
        d.chip_reporting_mask = value;
    });
}

int DeviceDB::setRouteTableValid(const loc_id_t& loc, routeTblStatus state)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) {
        d.RouteTblState = unsigned(state);
        d.chip_reporting_mask = unsigned(state);
    });
}

int DeviceDB::getPathTableValid(const loc_id_t& loc)
{
    bool valid = false;
    onDevice<Read>(loc, [&](const DeviceTblEntry& d) { valid = d.PathTableValid != 0; });
    return valid ? DB_PATHVALID : 0;
}

int DeviceDB::setPathTableValid(const loc_id_t& loc, unsigned value)
{
    return onDevice<Write>(loc, [&](DeviceTblEntry& d) { d.PathTableValid = value; });
}

// Replaces the whole vector, so it needs the writer side: readers may be copying the old one. An
// empty vector clears what was there.
int DeviceDB::setRouteDBStatus(const loc_id_t& loc, const std::vector<RouteTblStatus>& st)
{
    Store& s = store();
    Write w(s.lock);
    Unit* u = s.unit(loc);
    if (!u || !u->present[loc.chip]) return DB_NOT_FOUND;
    u->routeStatus[loc.chip] = st;
    return SUCCESS;
}

int DeviceDB::getRouteDBStatus(const loc_id_t& loc, std::list<RouteTblStatus>& out)
{
    Store& s = store();
    Read r(s.lock);
    const Unit* u = s.unit(loc);
    if (!u || !u->present[loc.chip]) return DB_NOT_FOUND;
    out.insert(out.end(), u->routeStatus[loc.chip].begin(), u->routeStatus[loc.chip].end());
    return SUCCESS;
}

// All tables go under one hold of the writer side. Units and index must be emptied together, since
// the index holds positions in the vector. No pointer into a unit may be kept across a lock,
// because this call frees them.
void DeviceDB::clearAll()
{
    Store& s = store();
    Write w(s.lock);
    s.index.clear();
    s.units.clear();
    s.networks.clear();
    for (auto& net : s.ep)
        for (auto& e : net) e = EpEntry();
    s.epIndex.clear();
    s.smaByEpid.clear();
    db_ready = false;
    p1_low_scn = NO_ID;
}

// ------------------------------------------------------------ endpoint map

int EP_map::isAvailableEPid(const loc_id_t& loc, unsigned short epid)
{
    unsigned net = loc.network;
    if (net == 0 || epid >= MAX_EPID) return 0;
    Store& s = store();
    Read r(s.lock);
    const EpEntry& e = s.ep[net][epid];
    return !e.used || sameDevice(e.loc, loc) ? 1 : 0;
}

int EP_map::getAvailableEpid(unsigned network, unsigned short scn, unsigned short& epid)
{
    epid = getAvailableEpid(network, scn);
    return epid == NO_ID ? DB_NOT_FOUND : SUCCESS;
}

// Prefers the id equal to the switch connection number and otherwise takes the lowest free one.
// Nothing is reserved: two callers can be given the same id, and the one who adds it second gets
// -2 from putEp.
unsigned short EP_map::getAvailableEpid(unsigned network, unsigned short scn)
{
    if (network == 0 || network > 7) return NO_ID;
    Store& s = store();
    Read r(s.lock);
    if (scn < MAX_EPID && !s.ep[network][scn].used) return scn;
    for (unsigned i = 0; i < MAX_EPID; ++i)
        if (!s.ep[network][i].used) return uint16_t(i);
    return NO_ID;
}

namespace {

// Gives the adapter at loc the id epid on its network, with the scn that
// scnOf(store) names under the writer side: -5 for an id out of range, -1
// for an adapter on no network, -2 when another adapter holds the id.
template <class F>
int putEp(const loc_id_t& loc, unsigned short epid, F scnOf)
{
    if (epid >= EP_map::MAX_EPID) return -5;
    unsigned net = loc.network;
    if (net == 0) return -1;
    Store& s = store();
    Write w(s.lock);
    // Looked at under the same writer hold that makes the entry, so no other adapter can take the
    // id between the test and the change. The same adapter passes, which lets it renew its entry
    // with another scn.
    EpEntry& e = s.ep[net][epid];
    if (e.used && !sameDevice(e.loc, loc)) return -2;
    // An adapter holds one id: a new one replaces its old entry.
    s.setEp(loc, net, epid, scnOf(s));
    return SUCCESS;
}

}  // namespace

int EP_map::addToMap(const loc_id_t& loc, unsigned short epid, unsigned short scn)
{
    return putEp(loc, epid, [&](Store&) { return scn; });
}

// Takes the number from the adapter's port 0, read through `s` inside the lock putEp already
// holds. Calling getScn here would lock a second time and hang.
int EP_map::addInfoEntries(const loc_id_t& loc, unsigned short epid)
{
    return putEp(loc, epid, [&](Store& s) {
        const LinkTblEntry* l = s.link(loc, 0);
        return l ? l->scn : NO_ID;
    });
}

// Failure is -1 and leaves both outputs as they were. An invalidated entry is still found; isValid
// tells the two apart.
int EP_map::getEPinfo(const loc_id_t& loc, unsigned short& scn, unsigned short& epid)
{
    Store& s = store();
    Read r(s.lock);
    unsigned id = 0;
    const EpEntry* e = s.epOf(loc, &id);
    if (!e) return -1;
    scn = e->scn;
    epid = uint16_t(id);
    return SUCCESS;
}

int EP_map::getEPinfo(const loc_id_t& loc)
{
    unsigned short scn = 0, epid = 0;
    return getEPinfo(loc, scn, epid);
}

unsigned short EP_map::getEPid(const loc_id_t& loc)
{
    unsigned short scn = 0, epid = NO_ID;
    return getEPinfo(loc, scn, epid) == SUCCESS ? epid : NO_ID;
}

// The same id can be in use on several networks; the lowest network wins.
int EP_map::getLocid(unsigned short epid, loc_id_t& loc)
{
    if (epid >= MAX_EPID) return DB_NOT_FOUND;
    Store& s = store();
    Read r(s.lock);
    for (unsigned net = 1; net < 8; ++net)
        if (s.ep[net][epid].used) {
            loc = s.ep[net][epid].loc;
            return SUCCESS;
        }
    return DB_NOT_FOUND;
}

// The two lists are filled in step, so the nth id belongs to the nth location as long as both came
// in with the same length.
int EP_map::getLocID_EP(std::list<loc_id_t>& locs, std::list<unsigned short>& eps)
{
    Store& s = store();
    Read r(s.lock);
    for (unsigned net = 1; net < 8; ++net)
        for (unsigned i = 0; i < MAX_EPID; ++i)
            if (s.ep[net][i].used) {
                locs.push_back(s.ep[net][i].loc);
                eps.push_back(uint16_t(i));
            }
    return SUCCESS;
}

// Gives one result for each location, in the same order. An adapter without an entry keeps the
// defaults of ep_map_t for id and number, so the lists still match up.
int EP_map::getEPmapping(const std::list<loc_id_t>& locs, std::list<ep_map_t>& out)
{
    Store& s = store();
    Read r(s.lock);
    for (const auto& l : locs) {
        ep_map_t m;
        m.SMAloc = l;
        unsigned id = 0;
        if (const EpEntry* e = s.epOf(l, &id)) {
            m.ep_id = uint16_t(id);
            m.cur_scn = e->scn;
        }
        out.push_back(m);
    }
    return SUCCESS;
}

// A new number also makes the entry valid again, which undoes an earlier invalidateScn or
// invalidateLoc. A free id isn't taken into use by it.
int EP_map::setCurrentSCN(unsigned network, unsigned epid, unsigned short scn)
{
    if (network == 0 || network > 7 || epid >= MAX_EPID) return ELEM_NOT_FOUND;
    Store& s = store();
    Write w(s.lock);
    EpEntry& e = s.ep[network][epid];
    if (!e.used) return DB_NOT_FOUND;
    e.scn = scn;
    e.is_valid = true;
    return SUCCESS;
}

// Searches the whole network because entries are kept by id and not by scn; each one with that
// number is marked. SUCCESS is returned even if there was none.
int EP_map::invalidateScn(unsigned network, unsigned short scn)
{
    if (network == 0 || network > 7) return ELEM_NOT_FOUND;
    Store& s = store();
    Write w(s.lock);
    for (auto& e : s.ep[network])
        if (e.used && e.scn == scn) e.is_valid = false;
    return SUCCESS;
}

int EP_map::invalidateLoc(const loc_id_t& loc)
{
    Store& s = store();
    Write w(s.lock);
    EpEntry* e = s.epOf(loc);
    if (!e) return DB_NOT_FOUND;
    e->is_valid = false;
    return SUCCESS;
}

// Frees the id for others, where invalidateLoc keeps it reserved.
int EP_map::removeLoc(const loc_id_t& loc)
{
    Store& s = store();
    Write w(s.lock);
    if (!s.epOf(loc)) return DB_NOT_FOUND;
    s.clearEpOf(loc);
    return SUCCESS;
}

bool EP_map::isValid(unsigned network, unsigned short epid)
{
    if (network == 0 || network > 7 || epid >= MAX_EPID) return false;
    Store& s = store();
    Read r(s.lock);
    return s.ep[network][epid].used && s.ep[network][epid].is_valid;
}

// No lock is needed for one atomic. The value lasts until setAllScns works out its own or clearAll
// resets it.
void EP_map::setP1LowScn(uint16_t scn) { DeviceDB::p1_low_scn = scn; }

uint16_t EP_map::getP1LowScn() { return DeviceDB::p1_low_scn; }

// Lists the taken ids by network and then by id, including invalidated ones, which are marked at
// the end of the line. The reader side is held until the text is complete.
std::string EP_map::PrintEPmap()
{
    Store& s = store();
    Read r(s.lock);
    std::string out = "EP map:\n";
    for (unsigned net = 1; net < 8; ++net)
        for (unsigned i = 0; i < MAX_EPID; ++i) {
            const EpEntry& e = s.ep[net][i];
            if (!e.used) continue;
            char line[MAX_LINE];
            char* p = line;
            p = dec(text(p, "  network "), net);
            p = dec(text(p, " epid "), i);
            p = dec(text(p, " scn "), unsigned(e.scn));
            p = putFrameCage(text(p, " "), e.loc);
            p = dec(text(p, " chip "), unsigned(e.loc.chip));
            out.append(line, text(p, e.is_valid ? " valid\n" : " invalid\n"));
        }
    return out;
}
