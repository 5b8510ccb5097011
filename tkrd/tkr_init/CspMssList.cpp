// Filled in by the service-processor and adapter bring-up (TOD roles);
// until then the list stays empty and every operation only traces.
#include "CspMssList.h"

#include "TKR_Glob.h"

MSS_list::MSS_list()
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&mut, &a);
    pthread_mutexattr_destroy(&a);
}

MSS_list::~MSS_list() { pthread_mutex_destroy(&mut); }

bool MSS_list::inMSSlist(loc_id_t&)
{
    TKR_Glob::Trace("bool MSS_list::inMSSlist(loc_id_t&)");
    return false;
}
bool MSS_list::CECinMSSlist(loc_id_t&)
{
    TKR_Glob::Trace("bool MSS_list::CECinMSSlist(loc_id_t&)");
    return false;
}
void MSS_list::removeFromList(loc_id_t) { TKR_Glob::Trace("void MSS_list::removeFromList(loc_id_t)"); }
void MSS_list::addToStale(loc_id_t) { TKR_Glob::Trace("void MSS_list::addToStale(loc_id_t)"); }
void MSS_list::removeFromCand(loc_id_t) { TKR_Glob::Trace("void MSS_list::removeFromCand(loc_id_t)"); }
bool MSS_list::isMaster(loc_id_t)
{
    TKR_Glob::Trace("bool MSS_list::isMaster(loc_id_t)");
    return false;
}
void MSS_list::getMaster(loc_id_t& loc)
{
    TKR_Glob::Trace("void MSS_list::getMaster(loc_id_t&)");
    loc = loc_id_t();
}
unsigned char MSS_list::getID(loc_id_t&)
{
    TKR_Glob::Trace("unsigned char MSS_list::getID(loc_id_t&)");
    return 255;
}
void MSS_list::getStaleList(std::list<loc_id_t>&) { TKR_Glob::Trace("void MSS_list::getStaleList(list<loc_id_t>&)"); }
bool MSS_list::needsWork()
{
    TKR_Glob::Trace("bool MSS_list::needsWork()");
    return false;
}
void MSS_list::PrintMSSlist() { TKR_Glob::Trace("void MSS_list::PrintMSSlist()"); }
void MSS_list::addCandidate(loc_id_t) { TKR_Glob::Trace("void MSS_list::addCandidate(loc_id_t)"); }
void MSS_list::MSSselect(std::list<loc_id_t>&) { TKR_Glob::Trace("void MSS_list::MSSselect(list<loc_id_t>&)"); }
void MSS_list::setMasterVoteID(unsigned char, loc_id_t)
{
    TKR_Glob::Trace("void MSS_list::setMasterVoteID(unsigned char, loc_id_t)");
}
void MSS_list::getInitializedBackups(std::list<loc_id_t>&)
{
    TKR_Glob::Trace("void MSS_list::getInitializedBackups(list<loc_id_t>&)");
}
void MSS_list::setStatus(loc_id_t, mss_status_t) { TKR_Glob::Trace("void MSS_list::setStatus(loc_id_t, mss_status_t)"); }
