#ifndef TAGSIFT_VPDOUTPUT_H
#define TAGSIFT_VPDOUTPUT_H

#include <string>

#include "VpdRecords.h"

// The answers of the VPD tool as the console scripts read them: two short
// line forms and the network VPD in keyword form ("*XX value" lines in
// stanzas that begin with "*FC ????????"). Every line ends with a line feed
// and a flush, on `tagOut`.

int outputmtms(mtms framemtms, loc_id_t locid);
int outputpnsn(mtms framemtms, const char* pn, const char* sn, const char* cc);
// 0 when the stanza was printed, 1 when the FRU has no part or FRU number.
int outputfruSW(fru_stanza fru, mtms framemtms);
void outputfruBPA(fru_stanza fru, mtms framemtms);
int outputnetvpdSW(chassisVPD switchdata, bpaVPD bpadata);
int outputnetvpdBPA(bpaVPD bpadata);
int outputCBinfo(mtms framemtms, loc_id_t locid, int port, int fromriser, int fromjack);

// Text helpers of the keyword form.
// Up to `n` characters while printable; the first other character ends it.
std::string printableText(const char* field, std::size_t n);
// The same, blanks skipped instead of printed.
std::string printableNoBlanks(const char* field, std::size_t n);
// Up to the first NUL, at most `n` characters.
std::string plainText(const char* field, std::size_t n);

#endif
