/*
 * Keeps summary counters per CEC in a vector that grows with the registry, so that one index
 * serves both. For an unregistered CEC the index equals the size, and the bounds checks turn the
 * call into nothing.
 */
#include "CecSum.h"

#include "TKR_Glob.h"

std::vector<CecSumData> CecSum::sumData;

void CecSum::addCec(loc_id_t cec)
{
    TKR_Glob::Trace("virtual void CecSum::addCec(loc_id_t)");
    size_t before = CecData.size();
    // The size is compared around this call because addCec() does not report whether it added
    // anything.
    CecStates::addCec(cec);
    // Only the INIT thread registers CECs, so the size read is stable.
    if (CecData.size() > before) sumData.resize(CecData.size());
}

void CecSum::bumpTableDownLoadErrors(loc_id_t cec)
{
    TKR_Glob::Trace("void CecSum::bumpTableDownLoadErrors(loc_id_t)");
    unsigned i = getCecIndex(cec);
    if (i < sumData.size()) ++sumData[i].tableDownLoadErrors;
}

void CecSum::setTotalSmas(loc_id_t cec, unsigned int count)
{
    TKR_Glob::Trace("void CecSum::setTotalSmas(loc_id_t, unsigned int)");
    unsigned i = getCecIndex(cec);
    if (i < sumData.size()) sumData[i].totalSmas = count;
}

void CecSum::reset(loc_id_t cec)
{
    TKR_Glob::Trace("void CecSum::reset(loc_id_t)");
    unsigned i = getCecIndex(cec);
    if (i < sumData.size()) sumData[i] = CecSumData();
}
