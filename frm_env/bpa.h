#ifndef FRM_ENV_BPA_H
#define FRM_ENV_BPA_H

// powerwatch: BPA asynch handling on top of the client library. The
// handlers run on the loop's thread; bpa_install sets the host callbacks.
// powerwatch's acknowledgements and extended-data requests are exempt from
// the master rule: a second console's powerwatch still logs and
// acknowledges what its BPAs report.

#include <cstddef>
#include <cstdint>

#include "client.h"

// Seconds between a cage change and the frame's re-exploration.
extern long reexplore_delay_sec;

void bpa_install();
int powerwatch_main(int argc, char** argv);

void handle_bpc_asynch(session* b, const uint8_t* p, size_t len, const char* dump);
void BPAtick(session* b, long sec, long usec);
void BPAreexplore(session* b);
void ack_bpc_asynch(session* b, uint8_t asynch_seq);
void read_ext_err_data(session* b, uint8_t log_id);
void log_bpa_error(session* b, const uint8_t* asynch, const uint8_t* ext, size_t extlen);

#endif
