// Filled in by the service-processor and adapter bring-up (microcode
// updates); until then there is never a pending list.
#include "CspUcodeUpdate.h"

#include "TKR_Glob.h"

UcodeUpdate::UcodeUpdate() { TKR_Glob::Trace("UcodeUpdate::UcodeUpdate()"); }

int UcodeUpdate::ucodeRead(std::list<ucodeInfo>&)
{
    TKR_Glob::Trace("int UcodeUpdate::ucodeRead(list<ucodeInfo>&)");
    return -1;
}

void UcodeUpdate::ucodeUpdate(unsigned int, unsigned int)
{
    TKR_Glob::Trace("void UcodeUpdate::ucodeUpdate(unsigned int, unsigned int)");
}
