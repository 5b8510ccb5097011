// Filled in by the switch bring-up: for now only the acknowledgement
// bookkeeping the INIT controller relies on.
#include "Switch.h"

#include <algorithm>

#include "TKR_Glob.h"

void Switch::removeACK(S_ACK_type_t type, unsigned int value)
{
    TKR_Glob::Trace("void Switch::removeACK(S_ACK_type_t, unsigned int)");
    if (unsigned(type) >= S_ACK_TYPES) return;
    auto& l = ack_list[type];
    auto it = std::find(l.begin(), l.end(), value);
    if (it != l.end()) l.erase(it);
}

bool Switch::findACK(S_ACK_type_t type, unsigned int value) const
{
    TKR_Glob::Trace("bool Switch::findACK(S_ACK_type_t, unsigned int)");
    if (unsigned(type) >= S_ACK_TYPES) return false;
    const auto& l = ack_list[type];
    return std::find(l.begin(), l.end(), value) != l.end();
}

void Switch::addACK(S_ACK_type_t type, unsigned int value)
{
    TKR_Glob::Trace("void Switch::addACK(S_ACK_type_t, unsigned int)");
    if (unsigned(type) < S_ACK_TYPES) ack_list[type].push_back(value);
}

bool Switch::OutstandingAcks() const
{
    TKR_Glob::Trace("bool Switch::OutstandingAcks()");
    for (const auto& l : ack_list)
        if (!l.empty()) return true;
    return false;
}

void Switch::printACKs()
{
    TKR_Glob::Trace("virtual void Switch::printACKs()");
}
