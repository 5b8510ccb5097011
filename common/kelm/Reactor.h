#ifndef REACTOR_H
#define REACTOR_H

#include <sys/select.h>

#include "Event_Handler.h"
#include "TimeVal.h"
#include "TimerQ.h"

// Event masks.
typedef unsigned int Event_Type;
enum : Event_Type {
    READ_MASK = 1,
    WRITE_MASK = 2,
    EXCEPT_MASK = 4,
    ACCEPT_MASK = 8,  // waited for in the read set
};

struct Event_Map {
    Event_Handler* event;
    Event_Type type;
};

// The registered handlers, packed in registration order.
class Demux_Table {
public:
    static constexpr int SETSIZE = 1024;

    // Appends {ev, mask}; -1 when the table is full. The same handler may
    // be registered twice (two entries).
    int register_ev(Event_Handler* ev, unsigned int mask);
    // Removes the first entry of `ev`, whatever the mask; -1 when none.
    int remove_ev(Event_Handler* ev, unsigned int mask);
    // Fills the three sets from the entries; the largest handle (0 when
    // empty). Handles outside 0..1023 are left out of the sets.
    int convert_to_fdsets(fd_set* rd, fd_set* wr, fd_set* ex);

    Event_Map event_table[SETSIZE];
    int demux_size = 0;
};

// The event demultiplexer. One thread runs handle_events() in a loop and is
// the only one to register or remove handlers; any thread may schedule and
// cancel timers (a timer scheduled during a wait is first seen when that
// wait ends). Handlers run on the loop's thread.
class Reactor {
public:
    // The singleton, made on first use (thread-safe).
    static Reactor* instance();
    explicit Reactor(int restart = 0);
    // The daemon's reactor lives until exit; a short-lived one (tests)
    // stops being the singleton when it goes.
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    int register_handler(Event_Handler* ev, unsigned int mask);
    int remove_handler(Event_Handler* ev, unsigned int mask);
    // First expiry after the relative `future`, then every `interval`
    // (zero: one-shot). 0, or -1.
    int schedule_timer(Event_Handler* ev, const void* act, const TimeVal& future,
                       const TimeVal& interval);
    int cancel_timer(Event_Handler* ev);

    // One pass: waits for the registered descriptors and at most until the
    // earliest timer, fires due timers and dispatches ready handlers.
    // 0; -1 when the wait failed or a handler returned -1; 1 when no
    // handler is registered (timers are still served).
    int handle_events();
    void signal_dispatch() {}

    Demux_Table demux_table;
    TimerQ timer_events;
    static Reactor* my_reactor;
};

#endif
