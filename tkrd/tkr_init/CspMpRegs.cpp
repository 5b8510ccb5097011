// Filled in by the service-processor and adapter bring-up; until then the
// builder makes an empty table.
#include "CspMpRegs.h"

#include "TKR_Glob.h"

MP_Regs::MP_Regs(loc_id_t cec, unsigned int type, unsigned int id, unsigned int)
    : locid(cec), todType(type), todId(id)
{
    TKR_Glob::Trace("MP_Regs::MP_Regs(loc_id_t, unsigned int, unsigned int, unsigned int)");
}

unsigned int MP_Regs::getTblStorage() const
{
    TKR_Glob::Trace("unsigned int MP_Regs::getTblStorage()");
    return unsigned(cmds.size() * MP_Regs_Cmd_t::SIZE);
}
