// Filled in by the switch bring-up; until then every operation only traces.
#include "SwitchInit.h"

#include "TKR_Glob.h"

SwitchInit::SwitchInit(unsigned int network, unsigned int plane, unsigned int type, unsigned int frame,
                       unsigned int cage)
{
    TKR_Glob::Trace("SwitchInit::SwitchInit(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int)");
    locid.network = network;
    locid.plane = plane;
    locid.type = type;
    locid.frame = frame;
    locid.uid = cage;
    optype = OP_INIT;
}

void SwitchInit::sendQryDCAStat() { TKR_Glob::Trace("void SwitchInit::sendQryDCAStat()"); }

int SwitchInit::RiserQueryResp(RiserInventory_MSG*)
{
    TKR_Glob::Trace("int SwitchInit::RiserQueryResp(RiserInventory_MSG*)");
    return 0;
}

int SwitchInit::SwJtagReadResp(SwJtagRead_MSG*)
{
    TKR_Glob::Trace("virtual int SwitchInit::SwJtagReadResp(SwJtagRead_MSG*)");
    return 0;
}

void SwitchInit::ReadRegsResp(SwJtagRead_MSG*) { TKR_Glob::Trace("void SwitchInit::ReadRegsResp(SwJtagRead_MSG*)"); }

int SwitchInit::SwJtagWriteResp(SwJtagWrite_MSG*)
{
    TKR_Glob::Trace("int SwitchInit::SwJtagWriteResp(SwJtagWrite_MSG*)");
    return 0;
}

int SwitchInit::SwJtagMultiResp(SwJtagMulti_MSG*)
{
    TKR_Glob::Trace("int SwitchInit::SwJtagMultiResp(SwJtagMulti_MSG*)");
    return 0;
}

int SwitchInit::SwitchPowerStatusResp(SwitchPowerStat_MSG*)
{
    TKR_Glob::Trace("int SwitchInit::SwitchPowerStatusResp(SwitchPowerStat_MSG*)");
    return 0;
}

void SwitchInit::ReadRiserBistResp(DcaRiserBist_MSG*)
{
    TKR_Glob::Trace("void SwitchInit::ReadRiserBistResp(DcaRiserBist_MSG*)");
}

int SwitchInit::ReadRiserI2CResp(RiserI2C_MSG*)
{
    TKR_Glob::Trace("int SwitchInit::ReadRiserI2CResp(RiserI2C_MSG*)");
    return 0;
}

void SwitchInit::getPortsTiming(std::list<lnk_id_t>&)
{
    TKR_Glob::Trace("void SwitchInit::getPortsTiming(list<lnk_id_t>&)");
}

void SwitchInit::sendEnables() { TKR_Glob::Trace("void SwitchInit::sendEnables()"); }

void SwitchInit::updateSwitchLocids() { TKR_Glob::Trace("void SwitchInit::updateSwitchLocids()"); }
