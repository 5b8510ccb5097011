// A service processor's adapter error events: the analysed error's info
// byte, PRD chip and signature and time of day in the 44-byte event that
// `async csp` pushes (alerts 2, 3, 16, 17, 18 are the error kinds).

#include <algorithm>

#include "CecModel.h"
#include "SimInternal.h"

namespace palsim {

namespace cecerrors {

// Writes big-endian into an event the caller has laid out: chip at 20-23, signature at 24-27, time
// at 32-39. An option left out puts its default of 0 over what stood there; an event under 44
// bytes stays untouched.
void fillAdapterError(Args& a, std::vector<uint8_t>& p)
{
    if (p.size() < 44) return;
    p[14] = uint8_t(a.opt("info", 0, 0, 255));
    wire::put32be(&p[20], uint32_t(a.opt("prdchip", 0, 0, 0xFFFFFFFFL)));
    wire::put32be(&p[24], uint32_t(a.opt("prdsig", 0, 0, 0xFFFFFFFFL)));
    const long tod = a.opt("tod", 0, 0, 0x7FFFFFFFFFFFFFFFL);
    wire::put32be(&p[32], uint32_t(uint64_t(tod) >> 32));
    wire::put32be(&p[36], uint32_t(uint64_t(tod)));
}

namespace {

constexpr size_t LIST_HEAD = 12;     // count at 9, ids from 12
constexpr size_t TABLE_HEAD = 20;
constexpr size_t READ_MAX = 1388;

// The reply starts as a copy of the request, cut or zero-filled to `head` bytes, so the file id
// goes back as sent. The reference is to reply.payload itself, which callers extend.
std::vector<uint8_t>& answer(const Request& rq, Packet& reply, size_t head, uint8_t status = CSP_OK)
{
    auto& r = reply.payload = rq.payload;
    r.resize(head, 0);
    r[CSP_STATUS_BYTE] = status;
    return r;
}

// Null means a request too short for an id at 8-11, or an id with no file. The pointer is into the
// CEC's map, so it ends with a remove of that id.
const std::pair<uint8_t, std::vector<uint8_t>>* fileOf(PalSim& sim, const Request& rq)
{
    if (rq.payload.size() < 12) return nullptr;
    auto& files = cecmodel::run(sim.state(), *rq.cec).errorFiles;
    auto it = files.find(wire::get32be(&rq.payload[8]));
    return it == files.end() ? nullptr : &it->second;
}

}  // namespace

bool fileList(PalSim& sim, const Request& rq, Packet& reply)
{
    const uint8_t kind = rq.payload.size() > 8 ? rq.payload[8] : 0;
    auto& r = answer(rq, reply, LIST_HEAD);
    uint8_t n = 0;
    for (const auto& [id, f] : cecmodel::run(sim.state(), *rq.cec).errorFiles) {
        // The count is one byte, so listing stops at 255 ids instead of wrapping to 0. Two matches
        // give n = 2 and 12 + 8 = 20 bytes, ids ascending.
        if (f.first != kind || n == 255) continue;
        r.resize(r.size() + 4);
        wire::put32be(&r[r.size() - 4], id);
        ++n;
    }
    r[9] = n;
    return true;
}

bool fileSize(PalSim& sim, const Request& rq, Packet& reply)
{
    const auto* f = fileOf(sim, rq);
    if (!f) {
        answer(rq, reply, 16, CSP_INVALID_DATA);
        return true;
    }
    wire::put32be(&answer(rq, reply, 16)[12], uint32_t(f->second.size()));
    return true;
}

bool fileRead(PalSim& sim, const Request& rq, Packet& reply)
{
    const auto* f = fileOf(sim, rq);
    if (!f || rq.payload.size() < TABLE_HEAD) {
        answer(rq, reply, TABLE_HEAD, CSP_INVALID_DATA);
        return true;
    }
    // An offset past the end is moved to the end and gives an empty CSP_OK read.
    const size_t off = std::min<size_t>(wire::get32be(&rq.payload[12]), f->second.size());
    // With 3000 bytes, offset 2000 and 4000 asked, min(4000, 1388, 1000) reads 1000.
    const size_t count = std::min<size_t>({wire::get32be(&rq.payload[16]), READ_MAX, f->second.size() - off});
    auto& r = answer(rq, reply, TABLE_HEAD);
    wire::put32be(&r[16], uint32_t(count));
    r.insert(r.end(), f->second.begin() + long(off), f->second.begin() + long(off + count));
    return true;
}

// A read close: the file stays until the service processor drops it.
bool fileClose(PalSim& sim, const Request& rq, Packet& reply)
{
    answer(rq, reply, TABLE_HEAD, fileOf(sim, rq) ? CSP_OK : CSP_INVALID_DATA);
    return true;
}

std::string command(PalSim& sim, const Cec& cec, Args& a)
{
    long id;
    // The table handlers pass on ids from FIRST_FILE up, so a lower one is refused here.
    if (!a.num("id", id, long(FIRST_FILE), 0xFFFFFFFFL)) return "error " + a.error;
    auto& files = cecmodel::run(sim.state(), cec).errorFiles;
    for (const std::string& w : a.words)
        if (w == "remove") {
            // Removing an id that has no file also answers ok.
            files.erase(uint32_t(id));
            return "ok";
        }
    std::vector<uint8_t> data;
    if (!a.has("data") || !hexData(a.kv["data"], data)) return "error bad data=";
    files[uint32_t(id)] = {uint8_t(a.opt("kind", 2, 1, 2)), data};
    return "ok";
}

}  // namespace cecerrors

}  // namespace palsim
