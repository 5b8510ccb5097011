// Bring-up of a CEC up to its open download window; the table work inside
// the window, microcode and TOD registers still only trace.
#include "CspInit.h"

#include "TKR_Glob.h"

CSPInit::CSPInit(loc_id_t loc) : SMAEvent(loc) { TKR_Glob::Trace("CSPInit::CSPInit(loc_id_t)"); }

CSPInit::CSPInit(unsigned int network, unsigned int plane, unsigned int type, unsigned int frame,
                 unsigned int cage)
{
    TKR_Glob::Trace("CSPInit::CSPInit(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int)");
    locid.network = network;
    locid.plane = plane;
    locid.type = type;
    locid.frame = frame;
    locid.uid = cage;
}

CSPInit::~CSPInit() = default;

void CSPInit::TableOpenReadResp(CSP_MSG*) { TKR_Glob::Trace("void CSPInit::TableOpenReadResp(CSP_MSG*)"); }
void CSPInit::TableOpenWriteResp(CSP_MSG*) { TKR_Glob::Trace("void CSPInit::TableOpenWriteResp(CSP_MSG*)"); }
void CSPInit::TableReadResp(CSP2_MSG*) { TKR_Glob::Trace("void CSPInit::TableReadResp(CSP2_MSG*)"); }
void CSPInit::TableWriteResp(CSP2_MSG*) { TKR_Glob::Trace("void CSPInit::TableWriteResp(CSP2_MSG*)"); }
void CSPInit::TableCloseResp(CSP_MSG*) { TKR_Glob::Trace("virtual void CSPInit::TableCloseResp(CSP_MSG*)"); }
void CSPInit::CspBeginDownloadResp(CSP_MSG*) { TKR_Glob::Trace("virtual void CSPInit::CspBeginDownloadResp(CSP_MSG*)"); }
void CSPInit::SCOMregResp(CSP2_MSG*) { TKR_Glob::Trace("virtual void CSPInit::SCOMregResp(CSP2_MSG*)"); }
void CSPInit::writeAdapterTODregs() { TKR_Glob::Trace("void CSPInit::writeAdapterTODregs()"); }
void CSPInit::verifyMSSlist() { TKR_Glob::Trace("void CSPInit::verifyMSSlist()"); }

int CSPInit::createRegsLID()
{
    TKR_Glob::Trace("int CSPInit::createRegsLID()");
    return 0;
}

void CSPInit::SmaNeedRoutes() { TKR_Glob::Trace("void CSPInit::SmaNeedRoutes()"); }

int CSPInit::writeAdapterUcode(const char*)
{
    TKR_Glob::Trace("int CSPInit::writeAdapterUcode(char*)");
    return -1;
}

void CSPInit::readChipTODregs(unsigned int) { TKR_Glob::Trace("void CSPInit::readChipTODregs(unsigned int)"); }
void CSPInit::writeTODmasterRegs(loc_id_t, unsigned char)
{
    TKR_Glob::Trace("void CSPInit::writeTODmasterRegs(loc_id_t, unsigned char)");
}
void CSPInit::writeTODbackupRegs(loc_id_t, unsigned char)
{
    TKR_Glob::Trace("void CSPInit::writeTODbackupRegs(loc_id_t, unsigned char)");
}
void CSPInit::writeTODslaveRegs(loc_id_t) { TKR_Glob::Trace("void CSPInit::writeTODslaveRegs(loc_id_t)"); }
