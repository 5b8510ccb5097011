// CSPInit's construction; the table work inside the download window and
// the microcode download.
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
