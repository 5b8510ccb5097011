#ifndef TOPOLABELS_H
#define TOPOLABELS_H

// Labels of switch and adapter ports as service engineers find them on the
// hardware, and the bounds of the board model of topology recognition.

#include <list>
#include <string>

struct LinkTblEntry;

// Highest board index and logical board number the board arrays hold.
constexpr int TOPO_MAX_BOARDS = 48;

// "C%d-T%d" of a switch chip port.
std::string getSwitchPort(int chip, int port);
// "H%d-Q%d" of an adapter chip.
std::string getAdapterPort(int chip);
// True for a switch-to-switch port: chips 0-3, or any on-board port.
bool s2sPort(int chip, int port);

// A copy of the link table; non-zero after tracing
// "TKR_Init::<who> - ListLinkTblEntry failure, rc = %d\n". With a device
// type, the entries of that type's devices only (the result is the whole
// table's).
int topoListLinks(const char* who, std::list<LinkTblEntry>& out);
int topoListLinks(const char* who, std::list<LinkTblEntry>& out, unsigned type);
// The current entry of a listed link; non-zero after tracing
// "TKR_Init::<who> - getLinkEntry failure for frame ... rc = %d \n".
int topoRereadLink(const char* who, const LinkTblEntry& copy, LinkTblEntry& now);

#endif
