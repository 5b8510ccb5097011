/*
 * Defines the queue client, lists and lock that the recovery unit shares; removeLinkUp locks
 * recovListLock itself, so a caller already holding it would deadlock.
 */
#include "RecovGlobals.h"

#include "ErrError.h"
#include "MsgTypes.h"

PktLib pLib(RECOV_MSGQ);
std::list<lnk_id_t> linkUpList;
std::list<RecovTimer*> timerList;
std::list<cspFile> cspFileList;
std::mutex recovListLock;

bool removeLinkUp(const lnk_id_t& l)
{
    std::lock_guard<std::mutex> g(recovListLock);
    for (auto it = linkUpList.begin(); it != linkUpList.end(); ++it)
        if (sameLink(*it, l)) {
            linkUpList.erase(it);
            return true;
        }
    return false;
}
