// The INIT unit's process-wide objects, in their construction order.
#include "InitGlobals.h"

#include "MsgTypes.h"

PktLib pkt(INIT_MSGQ);
DeviceDB devDB;
EP_map EPmap;
MSS_list MSSlist;
buildVPD vb;
SwitchStates SS;
CecStates CS;
CecSum CecSummary;

vpdDB* writeVPD = nullptr;
bool printSummary = false;
bool ProfileCode = false;
bool haveVPDfiles = true;
bool TODMasterInitialized = false;
bool initTODreads = true;
