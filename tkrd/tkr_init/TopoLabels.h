#ifndef TOPOLABELS_H
#define TOPOLABELS_H

// Labels of switch and adapter ports as service engineers find them on the
// hardware, and the bounds of the board model of topology recognition.

#include <string>

// Highest board index and logical board number the board arrays hold.
constexpr int TOPO_MAX_BOARDS = 48;

// "C%d-T%d" of a switch chip port.
std::string getSwitchPort(int chip, int port);
// "H%d-Q%d" of an adapter chip.
std::string getAdapterPort(int chip);
// True for a switch-to-switch port: chips 0-3, or any on-board port.
bool s2sPort(int chip, int port);

#endif
