#ifndef FRM_ENV_SESSION_H
#define FRM_ENV_SESSION_H

// Session records, the single-threaded event loop and the per-BPA transmit
// queue of the frame-tool client library.
//
// session_select waits on every socket record and the operator's command
// record, runs read callbacks when input is there and, only on passes in
// which nothing was ready, the prompt, BPA timer and time-out callbacks.
// It ends the process (0) when nothing is left to watch.

#include <cstddef>
#include <cstdint>

#include "client.h"

extern session* session_chain;
extern int maxfd;

session* add_session(int fd);
// Makes the record INACTIVE; records of a BPA that went away are freed by
// the loop's next pass (free_gone_sessions).
void delete_session(session* s);
// Frees every record marked gone and clears its table slot.
void free_gone_sessions();
// Frees every record and resets the table (tests, and the fuzz target
// between inputs).
void free_all_sessions();
// Runs the loop; with `until_stdin` returns once the command record is ACTIVE.
void session_select(bool until_stdin);

void init_msg_queue(fifo_q* q);
void queue_msg(const uint8_t* block, size_t len, fifo_q* q);
// Removes the oldest block into `buf` (room for MAX_BPC_MSG); aborts on an
// empty queue.
void dequeue_msg(fifo_q* q, uint8_t* buf, size_t* len);
bool queue_empty(const fifo_q* q);
void free_msg_queue(fifo_q* q);
void drain_msg_queue();

void suspend_stdin();
void release_stdin();

#endif
