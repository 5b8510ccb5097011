// Filled in by the service-processor and adapter bring-up; until then every
// operation only traces.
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

CSPInit::CSPInit(const CSPInit& o) : SMAEvent(o) { *this = o; }

CSPInit& CSPInit::operator=(const CSPInit& o)
{
    if (this == &o) return *this;
    SMAEvent::operator=(o);
    state = o.state;
    cec_state = o.cec_state;
    usage_tag = o.usage_tag;
    for (int i = 0; i < 8; ++i) {
        SwPortTimed[i] = o.SwPortTimed[i];
        EPadded[i] = o.EPadded[i];
    }
    pendingSendEnables = o.pendingSendEnables;
    pendingRcvrReads = o.pendingRcvrReads;
    SendEnablesGathered = o.SendEnablesGathered;
    writeAdapterTOD = o.writeAdapterTOD;
    adapterUcodeDownloading = o.adapterUcodeDownloading;
    MP_FlagsLIDread = o.MP_FlagsLIDread;
    MP_RegsLIDvalid = o.MP_RegsLIDvalid;
    RegsLidWriteInProgress = o.RegsLidWriteInProgress;
    checkedForRouteDownload = o.checkedForRouteDownload;
    TakeOverCheck = o.TakeOverCheck;
    TakeOverDataOutstanding = o.TakeOverDataOutstanding;
    rediscover = o.rediscover;
    TODCheckBackupsFlag = o.TODCheckBackupsFlag;
    TODMasterReWriteFlag = o.TODMasterReWriteFlag;
    TODMasterNeedsCheckFlag = o.TODMasterNeedsCheckFlag;
    slave_loc = o.slave_loc;
    return *this;
}

CSPInit::~CSPInit() = default;

void CSPInit::changeState(const char*, csp_state_t s)
{
    TKR_Glob::Trace("void CSPInit::changeState(char*, csp_state_t)");
    state = s;
}

void CSPInit::changeCecState(const char*, cec_state_t s)
{
    TKR_Glob::Trace("void CSPInit::changeCecState(char*, cec_state_t)");
    cec_state = s;
}

int CSPInit::GetSMALinkInfoResp(GetSmaLinkInfo_MSG*)
{
    TKR_Glob::Trace("int CSPInit::GetSMALinkInfoResp(GetSmaLinkInfo_MSG*)");
    return 0;
}

void CSPInit::GetCspSysInfoResp(GetCspSysInfo_MSG*) { TKR_Glob::Trace("void CSPInit::GetCspSysInfoResp(GetCspSysInfo_MSG*)"); }
void CSPInit::TableOpenReadResp(CSP_MSG*) { TKR_Glob::Trace("void CSPInit::TableOpenReadResp(CSP_MSG*)"); }
void CSPInit::TableOpenWriteResp(CSP_MSG*) { TKR_Glob::Trace("void CSPInit::TableOpenWriteResp(CSP_MSG*)"); }
void CSPInit::TableReadResp(CSP2_MSG*) { TKR_Glob::Trace("void CSPInit::TableReadResp(CSP2_MSG*)"); }
void CSPInit::TableWriteResp(CSP2_MSG*) { TKR_Glob::Trace("void CSPInit::TableWriteResp(CSP2_MSG*)"); }
void CSPInit::TableCloseResp(CSP_MSG*) { TKR_Glob::Trace("virtual void CSPInit::TableCloseResp(CSP_MSG*)"); }
void CSPInit::CspBeginDownloadResp(CSP_MSG*) { TKR_Glob::Trace("virtual void CSPInit::CspBeginDownloadResp(CSP_MSG*)"); }
void CSPInit::SCOMregResp(CSP2_MSG*) { TKR_Glob::Trace("virtual void CSPInit::SCOMregResp(CSP2_MSG*)"); }
void CSPInit::BeginDownload(CspDownloadBegin_MSG*) { TKR_Glob::Trace("void CSPInit::BeginDownload(CspDownloadBegin_MSG*)"); }
void CSPInit::EndDownload(CspDownloadEnd_MSG*) { TKR_Glob::Trace("void CSPInit::EndDownload(CspDownloadEnd_MSG*)"); }
void CSPInit::IPL_Ready(CspIplReady_MSG*) { TKR_Glob::Trace("void CSPInit::IPL_Ready(CspIplReady_MSG*)"); }
void CSPInit::ReadTakeoverData() { TKR_Glob::Trace("void CSPInit::ReadTakeoverData()"); }
void CSPInit::writeAdapterTODregs() { TKR_Glob::Trace("void CSPInit::writeAdapterTODregs()"); }
void CSPInit::verifyMSSlist() { TKR_Glob::Trace("void CSPInit::verifyMSSlist()"); }

const char* CSPInit::StateStr() const
{
    static const char* const names[] = {"NONE", "CSP_INIT_IN_PROGRESS", "CSP_NO_SMAS", "CSP_INIT_ERRORS",
                                        "CSP_NO_SWITCHLINKS", "CSP_WAIT_FOR_READY", "CSP_TRACKING_DOWNLOAD",
                                        "CSP_INIT"};
    unsigned s = unsigned(state);
    return s < 8 ? names[s] : "UNDEFINED";
}

const char* CSPInit::CecStateStr() const
{
    static const char* const names[] = {"UNKNOWN",       "INITIAL",   "SMAS_CONFIGD", "DOWNLOAD",
                                        "TABLES_LOCKED", "IPL_READY", "IPL_DOWNLOAD"};
    unsigned s = unsigned(cec_state);
    return s < 7 ? names[s] : "UNDEFINED";
}

void CSPInit::printACKs() { TKR_Glob::Trace("virtual void CSPInit::printACKs()"); }
void CSPInit::gatherSendEnableUpdates() { TKR_Glob::Trace("void CSPInit::gatherSendEnableUpdates()"); }

int CSPInit::createRegsLID()
{
    TKR_Glob::Trace("int CSPInit::createRegsLID()");
    return 0;
}

void CSPInit::SmaNeedRoutes() { TKR_Glob::Trace("void CSPInit::SmaNeedRoutes()"); }

bool CSPInit::AdapterInitTblFlagsChanged()
{
    TKR_Glob::Trace("bool CSPInit::AdapterInitTblFlagsChanged()");
    return false;
}

bool CSPInit::RouteDownLoadCheckFlagsChanged()
{
    TKR_Glob::Trace("bool CSPInit::RouteDownLoadCheckFlagsChanged()");
    return false;
}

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
