// Riser checks that no path of the system calls: the riser's own self-test
// and the riser type the chip reads on a port.

#include "DCA_MSGs.h"
#include "Diags.h"
#include "MsgTypes.h"
#include "TKR_Glob.h"

namespace {

// What a good riser answers to its self-test.
constexpr uint32_t kRiserSignature = 0x28279BE6;

const uint32_t kRiserTypeMask[8] = {RISER_TYPE_MASK_PORT0, RISER_TYPE_MASK_PORT1, RISER_TYPE_MASK_PORT2,
                                    RISER_TYPE_MASK_PORT3, RISER_TYPE_MASK_PORT4, RISER_TYPE_MASK_PORT5,
                                    RISER_TYPE_MASK_PORT6, RISER_TYPE_MASK_PORT7};

}  // namespace

int Diags::readRiserBIST(loc_id_t& loc, int port)
{
    const char* fn = "readRiserBIST";
    int slot = 0;
    MSG* m = nullptr;
    int rc = riserRequest(loc, port, fn, "ReadRiserBist", nullptr, DCA_RISERBIST,
                          [&](int s) { return diagpkt.ReadRiserBist(loc, uint8_t(s)); }, slot, m);
    if (rc != 0) return rc;
    auto* r = dynamic_cast<DcaRiserBist_MSG*>(m);
    if (r == nullptr || r->returncode != 0) {
        diagTrace(fn, "%s: Riser %d self-test failed, rc = %d", fn, slot, m->returncode);
        delete m;
        return NO_RISER_FOUND;
    }
    // The riser's result is the second word of the reply.
    const uint32_t sig = r->RiserBist[1];
    delete m;
    if (sig != kRiserSignature) {
        diagTrace(fn, "Riser %d signature %08x does not match expected %08x", slot, sig, kRiserSignature);
        return NO_RISER_FOUND;
    }
    diagTrace(fn, "%s: Good riser %d signature %08x", fn, slot, sig);
    return SUCCESS;
}

int Diags::testRiserSeating(loc_id_t& loc, int port)
{
    const char* fn = "testRiserSeating";
    std::vector<zrk_register_t> v;
    int rc = jtagRead(loc, {R_RISER_TYPE}, v, fn);
    if (rc != 0) return rc;
    const unsigned p = unsigned(port) & 7;
    const uint32_t val = regValue(v, R_RISER_TYPE);
    switch ((val & kRiserTypeMask[p]) >> (30 - 2 * p)) {
    case 0: diagTrace(fn, "Bridge chip installed, chip %d port %d.", int(loc.chip), port); break;
    case 1: diagTrace(fn, "Undefined (probably optics) riser."); break;
    case 2: diagTrace(fn, "Standard riser installed, chip %d port %d.", int(loc.chip), port); break;
    default: diagTrace(fn, "No riser found, chip %d port %d results 0x%x.", int(loc.chip), port, val); break;
    }
    return SUCCESS;
}
