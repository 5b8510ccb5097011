// Filled in by the service-processor and adapter bring-up (VPD
// collection); until then every operation only traces.
#include "CspVpd.h"

#include "TKR_Glob.h"

VPDget::VPDget(loc_id_t& loc) : locid(loc) { TKR_Glob::Trace("VPDget::VPDget(loc_id_t&)"); }

int VPDget::handleVPDresp(MSG*)
{
    TKR_Glob::Trace("int VPDget::handleVPDresp(MSG*)");
    return 0;
}

bool VPDget::weCare(unsigned char fru)
{
    TKR_Glob::Trace("bool VPDget::weCare(unsigned char)");
    return (fru >= 128 && fru <= 131) || (fru >= 136 && fru <= 138) || fru == 144 || fru == 145 ||
           (fru >= 160 && fru <= 175) || fru == 232;
}

void VPDget::riserCardPlugged(int, int) { TKR_Glob::Trace("void VPDget::riserCardPlugged(int, int)"); }
void VPDget::sendVPDreads() { TKR_Glob::Trace("void VPDget::sendVPDreads()"); }

void buildVPD::updateLocid(loc_id_t) { TKR_Glob::Trace("void buildVPD::updateLocid(loc_id_t)"); }
