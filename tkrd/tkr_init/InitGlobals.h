#ifndef INITGLOBALS_H
#define INITGLOBALS_H

// Process-wide objects of the INIT unit, built before main in this order.
// The INIT thread and the bring-up classes use them; SS, CS, MSSlist and
// the database handles are also reached from other threads (each locks
// itself).

#include "CecSum.h"
#include "CecStates.h"
#include "CspMssList.h"
#include "CspVpd.h"
#include "DeviceDB.h"
#include "PktLib.h"
#include "SwitchStates.h"

class vpdDB;

extern PktLib pkt;          // INIT_MSGQ, client -1, user 0
extern DeviceDB devDB;
extern EP_map EPmap;
extern MSS_list MSSlist;
extern buildVPD vb;
extern SwitchStates SS;
extern CecStates CS;
extern CecSum CecSummary;

extern vpdDB* writeVPD;     // the VPD store's writer, made by the loop
extern bool printSummary;   // the loop writes the summary after its step
extern bool ProfileCode;    // "PROFILE_CODE" was set when the loop started
extern bool haveVPDfiles;   // false when the VPD store could not be opened
extern int TODGood, TODBad; // backups found with a valid / an invalid TOD
extern bool TODMasterInitialized; // the master was written and read back as master
extern bool initTODreads;         // true until the TOD list is first verified

#endif
