#ifndef ROUTE_LINK_BURST_H
#define ROUTE_LINK_BURST_H

// Switch link events: the link-downs and link-ups that arrive close together
// are collected into one list, and the route model reroutes once for all of
// them.

#include <chrono>
#include <list>

#include "HwWire.h"

class TKR_Route;

// The links of the burst that a message of type `last` (174 or 175) started:
// while a message of the type of the last one collected comes within `quiet`
// of the one before, or one of the other type is already queued, each is
// counted and appended to `links` and deleted. A bad message ends the burst
// (and is deleted); every other message stays queued in its order. False
// when TK_TKREXIT is queued: the burst ends at once and the exit stays
// first in the queue. A change the route model already holds (the link is
// in the state the message gives) is counted and deleted but neither
// stretches the quiet nor joins the burst; the links of `links` count as
// in the state of `last`. ROUTE thread only: it takes from the ROUTE queue.
bool collectLinkBurst(TKR_Route& R, unsigned char last, std::list<lnk_id_t>& links, std::chrono::milliseconds quiet);

#endif
