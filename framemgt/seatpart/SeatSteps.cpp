// The FRU check and install steps of seatpart.
#include "SeatSteps.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BpcCmd.h"
#include "Dcf.h"
#include "FrameErrors.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "UcodeMain.h"

#define SEAT_TRACE(data, len, ...) frameTrace(__FILE__, __LINE__, 1, 3, trace_mtms, data, len, __VA_ARGS__)
#define SEAT_TRACE1(...) frameTrace(__FILE__, __LINE__, 1, 1, trace_mtms, nullptr, 0, __VA_ARGS__)

namespace {

// Either status still lets an all-frame or BPC request through testReqVport and findReqFruInFrame;
// for any other request it counts as a failure.
constexpr int BOOT_CODE = 0x4a, BOOT_MODE = 0x53;
constexpr long MINLIC_SET_MS = 1000, MINLIC_CLEAR_MS = 30000;

// Prints the low 32 bits, so an unset field of -1 comes out as ffffffff.
std::string hx(long v)
{
    char b[24];
    snprintf(b, sizeof b, "%x", unsigned(v));
    return b;
}

// A request field of -1 matches anything; the others must agree. A FRU whose information could not
// be read still has type -1, so a request for type 0x46 passes it over.
bool matches(const FruInfo& req, const FruInfo& f)
{
    if (SeatSteps::isAllFrame(req)) return true;
    return (req.fru_type == -1 || req.fru_type == f.fru_type) && (req.fru_id == -1 || req.fru_id == f.fru_id) &&
           (req.fru_cage == -1 || req.fru_cage == f.fru_cage);
}

}  // namespace

// The reply is left in hws->payload. Each caller reads it and then calls deletePayload() before
// the next command.
int SeatSteps::send(unsigned long vport, uint8_t cage, const uint8_t* cmd, uint16_t len)
{
    int rc = 0;
    hws->retriveBpaPassThruCmd(&rc, vport, cage, true, const_cast<uint8_t*>(cmd), len);
    return rc;
}

// The last two payload bytes are not data, so a 9-byte payload counts as 7. A missing payload
// gives 0, which keeps loops and copies over it empty.
int SeatSteps::replyData() const
{
    return hws->payload && hws->payload_length >= 2 ? hws->payload_length - 2 : 0;
}

int SeatSteps::testReqVport(unsigned long vport, const FruInfo* req)
{
    const uint8_t cmd[] = {0x0a, 0x00};
    int rc = send(vport, 0xff, cmd, sizeof cmd);
    SEAT_TRACE(hws->payload, replyData(), "testReqVport: (0x0A) vp= 0x%x returned=%d", unsigned(vport), rc);
    hws->deletePayload();
    bool bootOk = isAllFrame(*req) || isBpcRequest(*req);
    return rc == 0 || (bootOk && (rc == BOOT_CODE || rc == BOOT_MODE)) ? 0 : SEAT_NOT_READY;
}

// Needs fru_id and fru_cage on entry. Level, type and port are written together on success; after
// an error they keep the caller's values, which findReqFruInFrame has preset to -1.
int SeatSteps::retriveFruInfo(unsigned long vport, FruInfo* fru)
{
    const uint8_t cmd[] = {0xa2, 0x00, uint8_t(fru->fru_cage), uint8_t(fru->fru_id), 0x03};
    int rc = send(vport, uint8_t(fru->fru_cage), cmd, sizeof cmd);
    SEAT_TRACE(hws->payload, replyData(), "retriveFruInfo: (0xA2) vp=0x%x id=0x%x cage=0x%x, returned=%d (0x%x)",
               unsigned(vport), unsigned(fru->fru_id), unsigned(fru->fru_cage), rc, unsigned(rc));
    // Seven data bytes are read: a shorter reply tells nothing.
    if (rc == 0 && replyData() < 7) rc = ERR_FRU_INFO;
    if (rc == 0) {
        const uint8_t* p = hws->payload;
        // The level is big-endian: 00 00 12 34 gives 0x1234. The bytes are shifted as unsigned
        // because a first byte of 0x80 or more would not fit a signed int.
        fru->fru_ucode = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
        fru->fru_type = p[4] << 8 | p[5];
        fru->fru_port = p[6];
    }
    hws->deletePayload();
    return rc;
}

// f[0] holds the request on entry, and the matches are written from f[0] on, so the array needs
// room for MAX_FRU_INFO entries. Returns their count or a negative SEAT_ code.
int SeatSteps::findReqFruInFrame(unsigned long vport, FruInfo* f)
{
    const uint8_t cmd[] = {0x35, 0x00};
    int rc = send(vport, 0xff, cmd, sizeof cmd);
    SEAT_TRACE(hws->payload, replyData(), "findReqFruInFrame: vp=0x%x (0x35-frulist) rc=%d (0x%x)", unsigned(vport),
               rc, unsigned(rc));
    bool special = isAllFrame(f[0]) || isBpcRequest(f[0]);
    if (isBpcRequest(f[0])) {
        // The BPC request is completed to the one BPC, whatever it named.
        f[0].fru_cage = 0xff;
        f[0].fru_id = 0x80;
        f[0].fru_type = 0xf6;
    }
    // In boot state no list is read and f[0] is the single answer. For an all-frame request it is
    // still all -1, and that is how canInstall recognises a BPC to recover.
    if (special && (rc == BOOT_CODE || rc == BOOT_MODE)) {
        SEAT_TRACE(nullptr, 0, "findReqFruInFrame: vp=0x%x. BPC needs install to recover.", unsigned(vport));
        hws->deletePayload();
        return 1;
    }
    if (rc != 0 && !special) {
        out << "findReqFruInFrame: 0x35 returned:";
        for (int i = 0; i < replyData(); ++i) out << hx(hws->payload[i]);
        out << "\n";
        SEAT_TRACE(nullptr, 0, "findReqFruInFrame: vp=0x%x. BPC not ready to install.", unsigned(vport));
        hws->deletePayload();
        return SEAT_NOT_READY;
    }
    SEAT_TRACE(nullptr, 0, "findReqFruInFrame: vp=0x%x. Found %d FRUs in frame.", unsigned(vport), replyData());
    if (!hws->payload) {
        out << "findReqFruInFrame: hws->retriveBpaPassThruCmd failed on vport = " << hx(long(vport)) << "\n";
        hws->deletePayload();
        return SEAT_NOT_READY;
    }
    // Copied out because retriveFruInfo in the loop sends commands of its own and deletes the
    // payload.
    std::vector<uint8_t> data(hws->payload, hws->payload + replyData());
    hws->deletePayload();
    const FruInfo req = f[0];
    int kept = 0;
    bool full = false;
    for (const bpc::FruListEntry& e : bpc::parseFruList(data.data(), int(data.size()))) {
        for (uint8_t id : e.ids) {
            // Tested before f[kept] is written, so the array is not overrun. The break leaves one
            // cage's ids only; `full` keeps the message from appearing again for the next cage.
            if (kept == MAX_FRU_INFO) {
                if (!full) out << "findReqFruInFrame: more than " << MAX_FRU_INFO << " FRUs; the rest is left out.\n";
                full = true;
                break;
            }
            // f[kept] doubles as scratch space: a FRU that does not match is overwritten by the
            // next one.
            f[kept] = FruInfo{id, -1, -1, e.cage, -1, 0};
            retriveFruInfo(vport, &f[kept]);
            if (matches(req, f[kept])) ++kept;
        }
    }
    // The scratch use of f[0] destroyed the request, so it is put back when nothing matched.
    if (kept == 0) f[0] = req;
    return kept > 0 ? kept : SEAT_NO_FRU;
}

// On success the caller owns the new Dcf; on failure dcf keeps its old value. The constructor
// reports failure by throwing int codes; those without a SEAT_ result of their own are returned
// unchanged.
int SeatSteps::openDcf(Dcf*& dcf, int dcfversion)
{
    try {
        dcf = new Dcf(dcfversion);
        return 0;
    } catch (const std::bad_alloc&) {
        return SEAT_ALLOC;
    } catch (int n) {
        out << "openDcf: new Dcf(0x" << hx(dcfversion) << ") exception: " << n << "\n";
        if (n == ERR_DCF_OPEN) {
            SEAT_TRACE(nullptr, 0, "openDcf: ver=0x%x. DCF not found.", unsigned(dcfversion));
            return SEAT_NO_DCF;
        }
        if (n == ERR_DCF_LEVEL) {
            SEAT_TRACE(nullptr, 0, "openDcf: ver=0x%x. DCF version mismatch.", unsigned(dcfversion));
            return SEAT_DCF_LEVEL;
        }
        if (n == ERR_DCF_RECORD) return SEAT_ALLOC;
        return n;
    }
}

// Any difference counts, not just a newer level: 0x2000 installed against 0x1234 in the DCF also
// gives 1.
int SeatSteps::isFruNeedsUpdate(const DcfFru* record, const FruInfo& fru)
{
    if (!record) return 0;
    int need = uint32_t(fru.fru_ucode) != record->code_level ? 1 : 0;
    out << " ---> ucode level: current=0x" << hx(fru.fru_ucode) << ", requested=0x" << hx(record->code_level)
        << "--------> needs-install=" << need;
    return need;
}

// Stops at the first step that fails. On SEAT_OK, f and *pnum_frus are reduced to the FRUs that
// need the install. On SEAT_NOT_NEEDED they still describe all FRUs found and dcf is open, so a
// forced install can go on with them.
int SeatSteps::canInstall(unsigned long vport, Dcf*& dcf, int dcfversion, FruInfo* f, int* pnum_frus)
{
    if (testReqVport(vport, &f[0]) != 0) return SEAT_BAD_VPORT;
    out << " vport found active.\n";
    int n = findReqFruInFrame(vport, f);
    *pnum_frus = n;
    if (n < 0) return n;
    out << " Found in frame: " << n << " FRUs.\n";
    int r = openDcf(dcf, dcfversion);
    if (r != 0) {
        out << " Failed to open DCF=0x" << hx(dcfversion) << ". rc=" << r << "\n";
        return r;
    }
    // A listed FRU has a nonzero id, never -1, so this holds only after the boot-state exit of
    // findReqFruInFrame. The request is filled in as the BPC so that installFru takes it in its
    // first pass.
    if (n == 1 && isAllFrame(f[0])) {
        out << " Recovering BPC.\n";
        f[0].fru_type = 0xf6;
        f[0].fru_id = 0x80;
        f[0].fru_cage = 0xff;
        return SEAT_RECOVER;
    }
    std::vector<FruInfo> need;
    for (int i = 0; i < n; ++i) {
        out << " fru-id=0x" << hx(f[i].fru_id) << ", fru-type=0x" << hx(f[i].fru_type) << ", fru-cage=0x"
            << hx(f[i].fru_cage);
        if (dcf->isFruTypeInDcf(f[i].fru_type) && isFruNeedsUpdate(dcf->getDcfFru(f[i].fru_type), f[i]) == 1)
            need.push_back(f[i]);
        out << ".\n";
    }
    out << " From " << n << " frus found in frame vp=" << hx(long(vport))
        << "(with requested id/type/cage): " << need.size() << " were found in DCF and are in need of update.\n";
    if (need.empty()) return SEAT_NOT_NEEDED;
    for (size_t i = 0; i < need.size(); ++i) f[i] = need[i];
    *pnum_frus = int(need.size());
    return SEAT_OK;
}

// The wait follows the command whatever its status, and the status is only traced: the result is 0
// either way.
int SeatSteps::setMinlic(unsigned long vport)
{
    const uint8_t cmd[] = {0x12, 0x00, 0x01};
    int rc = send(vport, 0xff, cmd, sizeof cmd);
    clock.sleepMs(MINLIC_SET_MS);
    SEAT_TRACE(hws->payload, replyData(), "setMinlic: (0x12) vp=0x%x returned=%d (0x%x)", unsigned(vport), rc,
               unsigned(rc));
    hws->deletePayload();
    return 0;
}

int SeatSteps::clearMinlic(unsigned long vport)
{
    const uint8_t cmd[] = {0x12, 0x00, 0x00};
    int rc = send(vport, 0xff, cmd, sizeof cmd);
    clock.sleepMs(MINLIC_CLEAR_MS);
    SEAT_TRACE(hws->payload, replyData(), "clearMinlic: (0x12) vp=0x%x returned=%d (0x%x)", unsigned(vport), rc,
               unsigned(rc));
    hws->deletePayload();
    return 0;
}

// Works in three passes: type 0xf6, then 0xfd and 0xe0, then the rest. A failed load ends its own
// pass only. FRUs left untried in that pass keep their old fru_inst_rc.
int SeatSteps::installFru(unsigned long vport, Dcf* dcf, FruInfo* f, int num_frus)
{
    SEAT_TRACE1("installFru: vp=0x%x number of frus=%d", unsigned(vport), num_frus);
    bool minlic = true;
    int installed = 0;
    int failure = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < num_frus && i < MAX_FRU_INFO; ++i) {
            FruInfo& x = f[i];
            bool bpr = x.fru_type == 0xfd || x.fru_type == 0xe0;
            // Both tests must agree with the pass. Type 0x46 is skipped in pass 0 by the first, in
            // pass 1 by the second, and is taken in pass 2, where all four sides are false.
            if ((pass == 0) != (x.fru_type == 0xf6) || (pass == 1) != bpr) continue;
            out << "installFru: About to install type: 0x" << hx(x.fru_type) << " id: 0x" << hx(x.fru_id)
                << " cage: 0x" << hx(x.fru_cage) << " loop=" << hx(pass) << "\n";
            std::unique_ptr<Fru> fru(new (std::nothrow) Fru(uint8_t(x.fru_cage), uint8_t(x.fru_id), uint32_t(vport),
                                                             Fru::NO_PORT, hws, clock));
            if (!fru) return SEAT_ALLOC;
            if (x.fru_ucode == 0)
                fru->corrupted();
            else
                fru->mismatch();
            switch (x.fru_type) {
            case 0xf6:
            case 0xfd:
            case 0xe0:
            case 0x50:
            case 0x54: fru->forceBootMode(); break;
            default: break;
            }
            int r = fru->retriveUcodeLevel();
            // A level that cannot be read is reported, but the load is still attempted.
            if (r < 0) {
                out << "installFru: retriveUcodeLevel() failed. type: 0x" << hx(x.fru_type) << " id: 0x"
                    << hx(x.fru_id) << ". rc=0x" << hx(r) << "\n";
                SEAT_TRACE1("installFru: retriveUcodeLevel() failed. vp=0x%x id=0x%x type=0x%x cage=0x%x. rc = %d",
                            unsigned(vport), unsigned(x.fru_id), unsigned(x.fru_type), unsigned(x.fru_cage), r);
            }
            // A FRU type the DCF has no record of is refused, never loaded.
            DcfFru* rec = dcf && dcf->isFruTypeInDcf(x.fru_type) ? dcf->getDcfFru(x.fru_type) : nullptr;
            SEAT_TRACE1("installFru: about to install: vp=0x%x id=0x%x type=0x%x cage=0x%x level=0x%x, with level=0x%x",
                        unsigned(vport), unsigned(x.fru_id), unsigned(x.fru_type), unsigned(x.fru_cage),
                        unsigned(x.fru_ucode), rec ? unsigned(rec->code_level) : 0u);
            // A BPC leaves the flag on, so for types 0xf6, 0xfd, 0x53 setMinlic runs before the
            // first and the second FRU and not before the third.
            if (minlic) {
                setMinlic(vport);
                minlic = x.fru_type == 0xf6;
            }
            int rc = rec ? fru->downloadUcode(rec, 0) : ERR_NO_DCF_FRU;
            x.fru_inst_rc = rc;
            if (rc == 0) {
                fru->installed();
                out << "\tinstallFru: install fru succedded: vp=0x" << hx(long(vport)) << " id=0x" << hx(x.fru_id)
                    << " type=0x" << hx(x.fru_type) << " cage=0x" << hx(x.fru_cage) << ".\n";
                ++installed;
                continue;
            }
            SEAT_TRACE1("installFru: fru->downloadUcode() failed. vp=0x%x id=0x%x type=0x%x cage=0x%x. rc=%d (0x%x)",
                        unsigned(vport), unsigned(x.fru_id), unsigned(x.fru_type), unsigned(x.fru_cage), rc,
                        unsigned(rc));
            out << "installFru: install fru failed: vp=0x" << hx(long(vport)) << " id=0x" << hx(x.fru_id)
                << " type=0x" << hx(x.fru_type) << " cage=0x" << hx(x.fru_cage) << ". rc=" << rc << " (0x" << hx(rc)
                << ").";
            if (failure == 0) failure = rc;
            break;
        }
    }
    // Reached after failed loads too, because they only break out of a pass.
    clearMinlic(vport);
    out << "installFru: installed " << installed << " FRUs.\n";
    // A failed FRU fails the install, whatever a later one did.
    return failure;
}
