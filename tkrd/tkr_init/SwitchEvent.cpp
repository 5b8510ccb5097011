// Switch events. Only the location-id update is built; every other
// operation only traces.
#include "SwitchEvent.h"

#include "TKR_Glob.h"

SwitchEvent::SwitchEvent(loc_id_t loc, unsigned char& id, unsigned int type)
    : Switch(loc, OP_EVENT), EventCount(id), eventType(type)
{
    TKR_Glob::Trace("SwitchEvent::SwitchEvent(loc_id_t, unsigned char&, unsigned int)");
}

int SwitchEvent::SwJtagReadResp(SwJtagRead_MSG*)
{
    TKR_Glob::Trace("virtual int SwitchEvent::SwJtagReadResp(SwJtagRead_MSG*)");
    return 0;
}

int SwitchEvent::SwJtagMaskResp(SwJtagMask_MSG*)
{
    TKR_Glob::Trace("virtual int SwitchEvent::SwJtagMaskResp(SwJtagMask_MSG*)");
    return 0;
}

int SwitchEvent::SwJtagWriteResp(SwJtagWrite_MSG*)
{
    TKR_Glob::Trace("virtual int SwitchEvent::SwJtagWriteResp(SwJtagWrite_MSG*)");
    return 0;
}

void SwitchEvent::SwitchLinkUp(SwLinkStatChg_MSG*) { TKR_Glob::Trace("void SwitchEvent::SwitchLinkUp(SwLinkStatChg_MSG*)"); }
void SwitchEvent::NoSignal(SwLinkStatChg_MSG*) { TKR_Glob::Trace("void SwitchEvent::NoSignal(SwLinkStatChg_MSG*)"); }
void SwitchEvent::RiserStatusChange(RiserStatChg_MSG*)
{
    TKR_Glob::Trace("void SwitchEvent::RiserStatusChange(RiserStatChg_MSG*)");
}
void SwitchEvent::readCreditCountRegs(loc_id_t, unsigned int)
{
    TKR_Glob::Trace("void SwitchEvent::readCreditCountRegs(loc_id_t, unsigned int)");
}
void SwitchEvent::readSendEnables() { TKR_Glob::Trace("void SwitchEvent::readSendEnables()"); }
void SwitchEvent::readLinkStatuses() { TKR_Glob::Trace("void SwitchEvent::readLinkStatuses()"); }
void SwitchEvent::readRcvrInit() { TKR_Glob::Trace("void SwitchEvent::readRcvrInit()"); }
void SwitchEvent::writeErrorEnables(unsigned int, unsigned int)
{
    TKR_Glob::Trace("void SwitchEvent::writeErrorEnables(unsigned int, unsigned int)");
}
void SwitchEvent::writeNodePortErrorEnables(unsigned int, unsigned int, unsigned int)
{
    TKR_Glob::Trace("void SwitchEvent::writeNodePortErrorEnables(unsigned int, unsigned int, unsigned int)");
}
void SwitchEvent::setCecNbrs(std::vector<loc_id_t> cecs)
{
    TKR_Glob::Trace("void SwitchEvent::setCecNbrs(vector<loc_id_t>)");
    CecNbrs = std::move(cecs);
}
int SwitchEvent::updateSwitchLocids()
{
    TKR_Glob::Trace("int SwitchEvent::updateSwitchLocids()");
    return writeLocids(CORR_EVENT, EventCount);
}
