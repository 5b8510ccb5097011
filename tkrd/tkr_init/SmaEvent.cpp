// Filled in by the service-processor and adapter bring-up: for now the
// acknowledgement bookkeeping, every other operation only traces.
#include "SmaEvent.h"

#include <algorithm>

#include "TKR_Glob.h"

SMAEvent::SMAEvent(loc_id_t loc) : locid(loc) { TKR_Glob::Trace("SMAEvent::SMAEvent(loc_id_t)"); }

void SMAEvent::updateScratchpad() { TKR_Glob::Trace("void SMAEvent::updateScratchpad()"); }
void SMAEvent::CSPpktError(CSP_MSG*) { TKR_Glob::Trace("void SMAEvent::CSPpktError(CSP_MSG*)"); }

void SMAEvent::removeACK(ACK_type_t type, unsigned int value)
{
    TKR_Glob::Trace("void SMAEvent::removeACK(ACK_type_t, unsigned int)");
    if (unsigned(type) >= ACK_TYPES) return;
    auto& l = ack_list[type];
    auto it = std::find(l.begin(), l.end(), value);
    if (it != l.end()) l.erase(it);
}

bool SMAEvent::findACK(ACK_type_t type, unsigned int value) const
{
    TKR_Glob::Trace("bool SMAEvent::findACK(ACK_type_t, unsigned int)");
    if (unsigned(type) >= ACK_TYPES) return false;
    const auto& l = ack_list[type];
    return std::find(l.begin(), l.end(), value) != l.end();
}

void SMAEvent::addACK(ACK_type_t type, unsigned int value)
{
    TKR_Glob::Trace("void SMAEvent::addACK(ACK_type_t, unsigned int)");
    if (unsigned(type) < ACK_TYPES) ack_list[type].push_back(value);
}

bool SMAEvent::OutstandingAcks() const
{
    TKR_Glob::Trace("bool SMAEvent::OutstandingAcks()");
    for (const auto& l : ack_list)
        if (!l.empty()) return true;
    return false;
}

void SMAEvent::printACKs() { TKR_Glob::Trace("virtual void SMAEvent::printACKs()"); }
void SMAEvent::enableSmaErrors() { TKR_Glob::Trace("void SMAEvent::enableSmaErrors()"); }
void SMAEvent::bringInNewSMA() { TKR_Glob::Trace("void SMAEvent::bringInNewSMA()"); }
