// Filled in by the service-processor and adapter bring-up: for now the
// registry itself (registration, states, window count, powered-off flag).
#include "CecStates.h"

#include "TKR_Glob.h"

std::vector<CecStates::CecState> CecStates::CecData;
pthread_mutex_t CecStates::CecStatesMut = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

namespace {

class CecLock {
public:
    CecLock() { pthread_mutex_lock(&CecStates::CecStatesMut); }
    ~CecLock() { pthread_mutex_unlock(&CecStates::CecStatesMut); }
    CecLock(const CecLock&) = delete;
    CecLock& operator=(const CecLock&) = delete;
};

}  // namespace

CecStates::CecStates() {}

unsigned int CecStates::getCecIndex(loc_id_t cec)
{
    for (unsigned i = 0; i < CecData.size(); ++i)
        if (sameFrameCage(CecData[i].locid, cec)) return i;
    return unsigned(CecData.size());
}

void CecStates::addCec(loc_id_t cec)
{
    TKR_Glob::Trace("virtual void CecStates::addCec(loc_id_t)");
    CecLock g;
    if (getCecIndex(cec) == CecData.size()) {
        CecState s;
        s.locid = cec;
        CecData.push_back(s);
    }
}

void CecStates::getCecState(loc_id_t cec, cec_state_t& s)
{
    TKR_Glob::Trace("void CecStates::getCecState(loc_id_t, cec_state_t&)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    s = i < CecData.size() ? CecData[i].state : UNKNOWN;
}

void CecStates::changeCecState(loc_id_t cec, cec_state_t s)
{
    TKR_Glob::Trace("void CecStates::changeCecState(loc_id_t, cec_state_t)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) CecData[i].state = s;
}

int CecStates::windowResponse(loc_id_t cec, unsigned int, unsigned char)
{
    TKR_Glob::Trace("int CecStates::windowResponse(loc_id_t, unsigned int, unsigned char)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? CecData[i].windowUseCount : -99;
}

void CecStates::resetWindowUseCount(loc_id_t cec)
{
    TKR_Glob::Trace("void CecStates::resetWindowUseCount(loc_id_t)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) CecData[i].windowUseCount = 0;
}

int CecStates::endWindow(loc_id_t cec)
{
    TKR_Glob::Trace("int CecStates::endWindow(loc_id_t)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return -99;
    if (CecData[i].windowUseCount <= 0) return -98;
    return --CecData[i].windowUseCount;
}

void CecStates::setCecPowered(loc_id_t cec, int poweredOff)
{
    TKR_Glob::Trace("void CecStates::setCecPowered(loc_id_t, int)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) CecData[i].poweredOff = poweredOff != 0;
}

bool CecStates::wasCecPoweredOff(loc_id_t cec)
{
    TKR_Glob::Trace("bool CecStates::wasCecPoweredOff(loc_id_t)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() && CecData[i].poweredOff;
}

bool CecStates::allCecsOff()
{
    TKR_Glob::Trace("bool CecStates::allCecsOff()");
    CecLock g;
    for (const auto& c : CecData)
        if (!c.poweredOff) return false;
    return true;
}

bool CecStates::inCecMap(loc_id_t cec)
{
    TKR_Glob::Trace("bool CecStates::inCecMap(loc_id_t)");
    CecLock g;
    return getCecIndex(cec) < CecData.size();
}

void CecStates::getCecList(std::list<loc_id_t>& out)
{
    TKR_Glob::Trace("void CecStates::getCecList(list<loc_id_t>&)");
    CecLock g;
    for (const auto& c : CecData) out.push_back(c.locid);
}

std::string CecStates::getUcodeLevel(loc_id_t cec)
{
    TKR_Glob::Trace("string CecStates::getUcodeLevel(loc_id_t)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? CecData[i].ucodeLevel : std::string();
}

std::string CecStates::getPendingLevel(loc_id_t cec)
{
    TKR_Glob::Trace("string CecStates::getPendingLevel(loc_id_t)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    return i < CecData.size() ? CecData[i].pendingLevel : std::string();
}

void CecStates::changePendingLevel(loc_id_t cec, const std::string& level)
{
    TKR_Glob::Trace("void CecStates::changePendingLevel(loc_id_t, string)");
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i < CecData.size()) CecData[i].pendingLevel = level;
}

const char* CecStates::CecStateStr(loc_id_t cec)
{
    static const char* const names[] = {"UNKNOWN",       "INITIAL",   "SMAS_CONFIGD",
                                        "WINDOW_WAIT",   "DOWNLOAD",  "TABLES_LOCKED",
                                        "IPL_READY",     "PENDING_WINDOW_RESPONSE", "IPL_DOWNLOAD"};
    CecLock g;
    unsigned i = getCecIndex(cec);
    if (i >= CecData.size()) return "";
    unsigned s = unsigned(CecData[i].state);
    return s < 9 ? names[s] : "";
}
