// The service processor's table files and its download window.
//
// Requests (numbers big-endian, data from byte 8): open-read 1/8/0x1B and
// file size 1/8/0x1D {file id}; read 1/8/0x19 {file id, offset, count};
// open-write 1/8/0x1C {file id, offset, size, flag at 20}; write 6/8/0x19
// {file id, offset within the opened region, count, data from 20}; close
// 6/8/0x1B {file id, byte 12: 1 commits, 128 ends a read}. Begin download
// 1/7/0x51 {0, seconds at 10-11}; end download 1/7/0x52.
//
// Writes go to the opened region and take effect at the committing close;
// opening, writing and committing need the window.
#include <algorithm>

#include "CecModel.h"
#include "SimInternal.h"

namespace palsim {

namespace cecmodel {

namespace {

constexpr size_t TABLE_HEAD = 20;     // file id, offset and count ahead of table data
constexpr size_t TABLE_MAX = 1388;    // table bytes one reply can carry
constexpr uint8_t FLAG_CLEAR = 0x40;  // in an open flag (193): the region starts zeroed
constexpr uint8_t FLAG_TO_ADAPTER = 130;   // on files 5/6: the commit copies into the adapter's twin
constexpr uint8_t CLOSE_COMMIT = 1;
constexpr uint32_t ADAPTER_TWIN = 0x8000;

// The request's first `head` bytes with a status.
bool refuse(const Request& rq, Packet& reply, uint8_t status, size_t head = TABLE_HEAD)
{
    auto& r = reply.payload = rq.payload;
    r.resize(head, 0);
    r[CSP_STATUS_BYTE] = status;
    return true;
}

// The request's first `head` bytes, status 0.
std::vector<uint8_t>& echo(const Request& rq, Packet& reply, size_t head = TABLE_HEAD)
{
    refuse(rq, reply, CSP_OK, head);
    return reply.payload;
}

bool fileSize(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() >= 12 && wire::get32be(&rq.payload[8]) >= cecerrors::FIRST_FILE)
        return cecerrors::fileSize(sim, rq, reply);
    if (rq.payload.size() < 12) return refuse(rq, reply, CSP_INVALID_DATA, 16);
    size_t size = tableSize(wire::get32be(&rq.payload[8]));
    if (size == 0) return refuse(rq, reply, CSP_INVALID_DATA, 16);
    wire::put32be(&echo(rq, reply, 16)[12], uint32_t(size));
    return true;
}

bool read(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() >= 12 && wire::get32be(&rq.payload[8]) >= cecerrors::FIRST_FILE)
        return cecerrors::fileRead(sim, rq, reply);
    if (rq.payload.size() < TABLE_HEAD) return refuse(rq, reply, CSP_INVALID_DATA);
    uint32_t id = wire::get32be(&rq.payload[8]), off = wire::get32be(&rq.payload[12]);
    size_t size = tableSize(id);
    if (size == 0 || off > size) return refuse(rq, reply, CSP_INVALID_DATA);
    const Table& t = table(run(sim.state(), *rq.cec), *rq.cec, id);
    size_t count = std::min<size_t>({wire::get32be(&rq.payload[16]), TABLE_MAX, size - off});
    auto& r = echo(rq, reply);
    wire::put32be(&r[16], uint32_t(count));
    r.insert(r.end(), t.data.begin() + long(off), t.data.begin() + long(off + count));
    return true;
}

bool openWrite(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < TABLE_HEAD + 1) return refuse(rq, reply, CSP_INVALID_DATA);
    uint32_t id = wire::get32be(&rq.payload[8]), off = wire::get32be(&rq.payload[12]);
    uint32_t len = wire::get32be(&rq.payload[16]);
    uint8_t flag = rq.payload[20];
    size_t size = tableSize(id);
    if (size == 0 || off > size || len > size - off) return refuse(rq, reply, CSP_INVALID_DATA);
    CecRun& r = run(sim.state(), *rq.cec);
    if (!windowOpen(r)) return refuse(rq, reply, STATUS_NO_WINDOW);
    Table& t = table(r, *rq.cec, id);
    t.writeOpen = true;
    t.offset = off;
    t.flag = flag;
    if (flag & FLAG_CLEAR)
        t.pending.assign(len, 0);
    else
        t.pending.assign(t.data.begin() + long(off), t.data.begin() + long(off + len));
    echo(rq, reply);
    return true;
}

bool write(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < TABLE_HEAD) return refuse(rq, reply, CSP_INVALID_DATA);
    uint32_t id = wire::get32be(&rq.payload[8]), off = wire::get32be(&rq.payload[12]);
    uint32_t count = wire::get32be(&rq.payload[16]);
    if (tableSize(id) == 0 || count > rq.payload.size() - TABLE_HEAD) return refuse(rq, reply, CSP_INVALID_DATA);
    CecRun& r = run(sim.state(), *rq.cec);
    if (!windowOpen(r)) return refuse(rq, reply, STATUS_NO_WINDOW);
    Table& t = table(r, *rq.cec, id);
    if (!t.writeOpen || off > t.pending.size() || count > t.pending.size() - off)
        return refuse(rq, reply, CSP_INVALID_DATA);
    std::copy(rq.payload.begin() + long(TABLE_HEAD), rq.payload.begin() + long(TABLE_HEAD + count),
              t.pending.begin() + long(off));
    t.written += count;
    echo(rq, reply);
    return true;
}

bool close(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() >= 12 && wire::get32be(&rq.payload[8]) >= cecerrors::FIRST_FILE)
        return cecerrors::fileClose(sim, rq, reply);
    if (rq.payload.size() < 13) return refuse(rq, reply, CSP_INVALID_DATA);
    uint32_t id = wire::get32be(&rq.payload[8]);
    if (tableSize(id) == 0) return refuse(rq, reply, CSP_INVALID_DATA);
    CecRun& r = run(sim.state(), *rq.cec);
    Table& t = table(r, *rq.cec, id);
    bool commit = t.writeOpen && rq.payload[12] == CLOSE_COMMIT;
    t.writeOpen = false;
    std::vector<uint8_t> region;
    region.swap(t.pending);
    if (commit) {
        if (!windowOpen(r)) return refuse(rq, reply, STATUS_NO_WINDOW);
        std::copy(region.begin(), region.end(), t.data.begin() + long(t.offset));
        ++t.commits;
        if (t.flag == FLAG_TO_ADAPTER && (id == 5 || id == 6)) {
            Table& twin = table(r, *rq.cec, id | ADAPTER_TWIN);
            std::copy(region.begin(), region.end(), twin.data.begin() + long(t.offset));
            ++twin.commits;
        }
    }
    echo(rq, reply);
    return true;
}

bool beginDownload(PalSim& sim, const Request& rq, Packet& reply)
{
    if (rq.payload.size() < 12) return refuse(rq, reply, CSP_INVALID_DATA, 12);
    CecRun& r = run(sim.state(), *rq.cec);
    if (r.refuse) {
        ++r.window.refusals;
        return refuse(rq, reply, r.refuse, 12);
    }
    long seconds = wire::get16be(&rq.payload[10]);
    if (r.windowMax > 0) seconds = std::min<long>(seconds, r.windowMax);
    const auto now = Clock::now();
    bool already = windowOpen(r, now);
    r.window.open = true;
    r.window.until = now + std::chrono::seconds(seconds);
    if (already) {
        ++r.window.already;
        return refuse(rq, reply, STATUS_IN_WINDOW, 12);
    }
    ++r.window.grants;
    echo(rq, reply, 12);
    return true;
}

bool endDownload(PalSim& sim, const Request& rq, Packet& reply)
{
    CecRun& r = run(sim.state(), *rq.cec);
    windowOpen(r);
    r.window.open = false;
    ++r.window.ends;
    echo(rq, reply, CSP_HEAD);
    // A booting CEC whose tables are written goes on: end of download, IPL
    // ready (pushed ahead of this reply).
    if (rq.cec->autoBoot && (r.sysInfo & SYS_TABLE_ACCESS) && !(r.sysInfo & SYS_PAST_WINDOW)) {
        pushEvent(sim, *rq.cec, EV_DOWNLOAD_END);
        pushEvent(sim, *rq.cec, EV_IPL_READY);
    }
    return true;
}

}  // namespace

size_t tableSize(uint32_t fileid)
{
    switch (fileid) {
    case 3: return 192;              // MP_FLAGS
    case 4: return 8192;             // adapter init table
    case 5:
    case 0x8005: return 8 * 0x8000;  // route tables, one region per adapter
    case 6:
    case 0x8006: return 8 * 0x2000;  // path tables
    case 7: return 64;               // scratchpad
    case 8: return 0x20000;          // adapter microcode
    default: return 0;
    }
}

Table& table(CecRun& r, const Cec& cec, uint32_t fileid)
{
    Table& t = r.tables[fileid];
    if (t.data.empty()) {
        t.data.assign(tableSize(fileid), 0);
        if (fileid == 8) std::copy(cec.ucode.begin(), cec.ucode.end(), t.data.begin() + 8);
    }
    return t;
}

void iplLoadTables(CecRun& r, const Cec& cec)
{
    for (uint32_t id : {5u, 6u}) {
        const std::vector<uint8_t> flash = table(r, cec, id).data;
        table(r, cec, id | ADAPTER_TWIN).data = flash;
    }
}

bool windowOpen(CecRun& r, Clock::time_point now)
{
    if (r.window.open && now >= r.window.until) {
        r.window.open = false;
        ++r.window.expiries;
    }
    return r.window.open;
}

void installTableHandlers(PalSim& sim)
{
    sim.onCsp(1, 8, 0x1B, fileSize);   // open-read: the file size at 12-15
    sim.onCsp(1, 8, 0x1D, fileSize);
    sim.onCsp(1, 8, 0x19, read);
    sim.onCsp(1, 8, 0x1C, openWrite);
    sim.onCsp(6, 8, 0x19, write);
    sim.onCsp(6, 8, 0x1B, close);
    sim.onCsp(1, 7, 0x51, beginDownload);
    sim.onCsp(1, 7, 0x52, endDownload);
}

}  // namespace cecmodel

}  // namespace palsim
