// Session records, the event loop and the transmit queue.
#include "session.h"

#include <sys/select.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr const char* kUnit = "session";
}

// Header and payload share one malloc block. The payload starts at block and runs for blocklen
// bytes, past the declared array of one.
struct queue_element {
    queue_element* chain;
    size_t blocklen;
    uint8_t block[1];
};

session* session_chain = nullptr;
int maxfd = 0;

// Puts the new record at the head of the chain and raises maxfd, which select() needs. Failure to
// allocate ends in lib_exit(137).
session* add_session(int fd)
{
    session* s = new (std::nothrow) session;
    if (!s) {
        std::printf("malloc failure in Add_session( ) ");
        lib_exit(137);
        return nullptr;
    }
    s->f_desc = fd;
    s->chain = session_chain;
    session_chain = s;
    if (fd > maxfd) maxfd = fd;
    return s;
}

// Only marks the record. It stays on the chain, memory and all, until free_gone_sessions() finds
// it both gone and NO_SELECT.
void delete_session(session* s) { s->session_state = INACTIVE; }

void free_gone_sessions()
{
    // pp points at the link that leads to s, so the head and a middle record are unlinked the same
    // way.
    session** pp = &session_chain;
    while (*pp) {
        session* s = *pp;
        if (!s->gone || s->session_type != NO_SELECT) {
            pp = &s->chain;
            continue;
        }
        *pp = s->chain;
        // The slot is cleared only if it still points at this record, so another session under the
        // same number keeps its entry.
        if (s->session_number < unsigned(MAX_SESSIONS) && open_session[s->session_number] == s)
            open_session[s->session_number] = nullptr;
        free_msg_queue(&s->xmit_q);
        delete[] s->hs_fragment;
        delete[] s->scan.buffer;
        if (s->f_stream) std::fclose(s->f_stream);
        delete s;
    }
}

void free_all_sessions()
{
    for (session* s = session_chain; s; s = s->chain) {
        s->gone = true;
        s->session_type = NO_SELECT;
    }
    // Every record now meets both conditions, so one pass empties the chain.
    free_gone_sessions();
    open_session_count = 0;
    so_comm_hdr_index = 0;
    maxfd = 0;
}

void session_select(bool until_stdin)
{
    for (;;) {
        free_gone_sessions();
        // With until_stdin set, the loop ends once the command session is ACTIVE, which
        // release_stdin() brings about from a callback.
        if (until_stdin)
            for (session* s = session_chain; s; s = s->chain)
                if (s->session_type == FILE_READ && s->session_state == ACTIVE) return;
        fd_set rset;
        // select() overwrites the set, so it is rebuilt on each pass.
        FD_ZERO(&rset);
        int watched = 0;
        for (session* s = session_chain; s; s = s->chain) {
            // A SUSPENDED command session is left out, while a socket is dropped only when
            // INACTIVE.
            bool w = (s->session_type == SWITCH_SOCKET && s->session_state != INACTIVE) ||
                     (s->session_type == FILE_READ && s->session_state != SUSPENDED && s->session_state != INACTIVE);
            if (w && s->f_desc >= 0 && s->f_desc < FD_SETSIZE) {
                FD_SET(s->f_desc, &rset);
                ++watched;
            }
        }
        if (!watched) {
            DLOG("No active sessions left - exiting");
            lib_exit(0);
            return;
        }
        timeval before;
        gettimeofday(&before, nullptr);
        // Waits 100 ms while a prompt is pending, otherwise one second.
        timeval timer = {0, prompt_delay_needed ? 100000 : 0};
        if (!prompt_delay_needed) timer.tv_sec = 1;
        int n;
        do {
            n = select(maxfd + 1, &rset, nullptr, nullptr, &timer);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            std::printf("select( maxfd+1, &rset, NULL, NULL, timer ) failed with errno %d", errno);
            lib_exit(137);
            return;
        }
        if (n > 0) {
            // n counts the ready descriptors, so the walk can stop after serving that many.
            int served = 0;
            for (session* s = session_chain; s && served < n; s = s->chain) {
                if (s->session_type != SWITCH_SOCKET && s->session_type != FILE_READ) continue;
                if (s->f_desc < 0 || s->f_desc >= FD_SETSIZE || !FD_ISSET(s->f_desc, &rset)) continue;
                ++served;
                int rc = s->read_callback ? s->read_callback(s) : 0;
                if (rc) {
                    DLOG("read_callback() rc=%d. exiting. \n\n", rc);
                    lib_exit(137);
                    return;
                }
                // A callback may have run a nested loop that freed records;
                // watched records (socket and command) are never freed.
            }
            continue;
        }
        // Reached only when select() timed out; a pass that served input skips these callbacks.
        // They receive the time taken before the wait.
        for (session* s = session_chain; s; s = s->chain) {
            if (prompt_delay_needed && s->prompt_callback) s->prompt_callback(s);
            if (s->bpa_callback && s->BPAtimerDelay.tv_sec) s->bpa_callback(s, before.tv_sec, before.tv_usec);
            if (s->timer_callback && s->response_timeout.tv_sec) s->timer_callback(s, before.tv_sec, before.tv_usec);
        }
    }
}

void init_msg_queue(fifo_q* q)
{
    q->anchor = nullptr;
    q->max_elements = 16;
}

bool queue_empty(const fifo_q* q) { return q->anchor == nullptr; }

void queue_msg(const uint8_t* block, size_t len, fifo_q* q)
{
    void* mem = std::malloc(offsetof(queue_element, block) + len);
    if (!mem) {
        std::printf("malloc for %d bytes failed in queue_msg()\n", int(len));
        lib_exit(137);
        return;
    }
    queue_element* e = static_cast<queue_element*>(mem);
    e->blocklen = len;
    std::memcpy(e->block, block, len);
    if (!q->anchor) {
        // The queue is a ring whose anchor is the newest element, and the newest links to the
        // oldest. After queuing A, B, C the anchor is C and C links to A; dequeuing takes A and
        // links C to B.
        e->chain = e;
    } else {
        e->chain = q->anchor->chain;   // the oldest
        q->anchor->chain = e;
    }
    q->anchor = e;
}

void dequeue_msg(fifo_q* q, uint8_t* buf, size_t* len)
{
    // An empty queue aborts the process, so callers must test queue_empty() first. buf must hold
    // the whole oldest block, as its size is not passed in.
    if (!q->anchor) {
        std::printf("dequeue_msg() was called when the queue was empty");
        std::abort();
    }
    queue_element* oldest = q->anchor->chain;
    if (oldest == q->anchor)
        q->anchor = nullptr;
    else
        q->anchor->chain = oldest->chain;
    std::memcpy(buf, oldest->block, oldest->blocklen);
    *len = oldest->blocklen;
    std::free(oldest);
}

void free_msg_queue(fifo_q* q)
{
    // Each block is copied through this buffer, so none queued may exceed MAX_BPC_MSG bytes.
    uint8_t buf[MAX_BPC_MSG];
    size_t len;
    while (q->anchor) dequeue_msg(q, buf, &len);
}

void drain_msg_queue() { std::abort(); }

void suspend_stdin()
{
    for (session* s = session_chain; s; s = s->chain)
        if (s->session_type == FILE_READ) {
            // An INACTIVE session stays so, here and in release_stdin(); otherwise a deleted
            // command session would come back to life.
            if (s->session_state != INACTIVE) s->session_state = SUSPENDED;
            return;
        }
}

void release_stdin()
{
    for (session* s = session_chain; s; s = s->chain)
        if (s->session_type == FILE_READ) {
            if (s->session_state != INACTIVE) s->session_state = ACTIVE;
            return;
        }
}
