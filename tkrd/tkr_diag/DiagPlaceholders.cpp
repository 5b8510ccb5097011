// Fixed answers where the diagnostics once asked the platform; no path of
// the system calls them.

#include "Diags.h"

std::string getEntityID() { return "TKR_Diag_Entity"; }

std::string application_name() { return "TKR_Diag"; }

std::string get_kavu_name() { return "kavu"; }

uint64_t getSwitchTOD() { return 0x1234567890ull; }

uint64_t getBPATimeStamp() { return 0x1234567890ull; }

int retrieveVPD() { return 0; }
