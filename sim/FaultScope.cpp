// Where a fault applies: every request of its key, or only those to one
// vport (and cage). A fault so narrowed fails one board or CEC for good
// while the rest of the fabric is answered.
#include "SimInternal.h"

namespace palsim {

bool FaultScope::parse(Args& a, std::string& error)
{
    long v;
    if (a.has("vport")) {
        if (!a.num("vport", v, 0, 0xFFFFFFFFL)) {
            error = a.error;
            return false;
        }
        vport = v;
        a.kv.erase("vport");
    }
    if (a.has("cage")) {
        if (!a.num("cage", v, 0, 255)) {
            error = a.error;
            return false;
        }
        cage = int(v);
        a.kv.erase("cage");
    }
    return true;
}

bool FaultScope::matches(const HW_HDR& hdr, const std::vector<uint8_t>& payload) const
{
    if (vport >= 0 && long(hdr.vport) != vport) return false;
    if (cage < 0) return true;
    // A DCA command names its board's cage inside the BPA envelope.
    if (hdr.major == HS_BPA_PASS_THROUGH && payload.size() > 2 && payload[0] == BPA_DCA_PASSTHRU)
        return payload[2] == cage;
    return hdr.cageid == cage;
}

}  // namespace palsim
