// Dumps of the BPA reply classes: the family dump, then the decoded fields.

#include "BPA_MSGs.h"

void GetFrame_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Frame  "};
    BPA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 2, "S", names);
}

void GetAvailableFRUs_MSG::dump(std::ostream& os) const
{
    BPA_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex << "FRU list for frame " << unsigned(hw.loc.frame) << "\n";
    for (const fru_info& f : frulist)
        os << "Cage " << unsigned(f.uid) << " Fru " << unsigned(f.fru) << " | ";
    os << "\n";
}
