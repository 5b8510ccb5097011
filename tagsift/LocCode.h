#ifndef TAGSIFT_LOCCODE_H
#define TAGSIFT_LOCCODE_H

#include <string>

#include "HwWire.h"

// Location codes: format 100 names the place by frame number and physical
// cage, format 101 by the enclosure's type-model and serial. Every call
// opens the VPD store for itself; when it cannot be opened the run ends
// with exit code 3 (TagsiftExit).
enum { LOC_NUMERIC = 100, LOC_TYPEMODEL = 101 };

constexpr int RISERS_PER_BOARD = 16;
constexpr int CHIPS_PER_BOARD = 8;
// The riser that serves ports 0 and 1 of each switch chip (the next one
// serves ports 2 and 3), counted from 0.
extern const int chip_riser_map[CHIPS_PER_BOARD];

std::string createLocCode(loc_id_t locid, int port, int format);
// Physical cage of a logical cage by the frame's type-model; -1 when the
// frame's type-model or the cage has no entry. Always 0.
int cageTranslation(int frame, int logicalcage, int& physicalcage);
// Physical cage by type-model alone (the table lookup).
int physicalCage(const std::string& frameTypeModel, int logicalcage);
// "1".."16" for 1-16, otherwise "".
std::string riseritoa(int num);
// The type-model with its fifth character (the "-") replaced by ".".
std::string typeModelWithDot(const std::string& tm);

#endif
