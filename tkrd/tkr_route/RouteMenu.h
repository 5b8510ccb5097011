#ifndef ROUTE_MENU_H
#define ROUTE_MENU_H

// The route manager's engineering menu: TK_INTERNAL requests that the
// external command server puts on the ROUTE queue (after answering the
// client itself), handled by TKR_Route::internalMenu. The option is the
// correlator byte (0-34), the input value the vport word, the subject the
// message's location. An option downloads, reads back or refreshes one
// adapter's or switch board's tables, prints the download bookkeeping,
// changes the trace level or injects an event (routeUnitTest). Every
// option checks its location and input value first: a request out of range
// is refused with a trace line and touches nothing, not even the window.
// ROUTE thread only.

namespace routeMenu {

// Highest option.
constexpr int LAST_OPTION = 34;

// The pause after each of the first three subtable reads of option 12,
// which holds the ROUTE thread meanwhile (2000 ms; tests shorten it).
void setUploadPause(unsigned ms);

}  // namespace routeMenu

#endif
