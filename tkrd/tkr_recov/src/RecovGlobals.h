#ifndef RECOVGLOBALS_H
#define RECOVGLOBALS_H

// Process-wide objects of the recovery unit.
//
// linkUpList and timerList are shared by the recovery thread and the
// link-up timer on the reactor thread: every walk or change of either,
// and starting, stopping, unlinking and freeing a timer, holds
// recovListLock. Nobody holds it while sending a request or waiting on a
// queue.

#include <list>
#include <mutex>

#include "HwWire.h"
#include "PktLib.h"

class RecovTimer;

// A service-processor error file this unit opened.
struct cspFile {
    unsigned fileid = 0;
    loc_id_t loc;
};

extern PktLib pLib;                       // RECOV_MSGQ, client -1, user 0
extern std::list<lnk_id_t> linkUpList;
extern std::list<RecovTimer*> timerList;
extern std::list<cspFile> cspFileList;
extern std::mutex recovListLock;

// Removes the first entry of linkUpList equal to the link end; whether one
// was found. Takes recovListLock.
bool removeLinkUp(const lnk_id_t& l);

#endif
