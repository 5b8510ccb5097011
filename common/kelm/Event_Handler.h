#ifndef EVENT_HANDLER_H
#define EVENT_HANDLER_H

class TimeVal;

// What the Reactor calls: get_handle and the handle_input/output/except
// operations for registered descriptors, handle_timeout for timers. Every
// default does nothing and returns 0. A handler that returns -1 ends the
// reactor pass.
class Event_Handler {
public:
    virtual ~Event_Handler() {}
    virtual int get_handle() const { return 0; }
    virtual void set_handle(int) {}
    virtual int handle_close(int, unsigned int) { return 0; }
    virtual int handle_input(int) { return 0; }
    virtual int handle_output(int) { return 0; }
    virtual int handle_except(int) { return 0; }
    // `elapsed` is the interval the reactor waited, not the time of day.
    // Return 1 exactly when the handler has cancelled its own timer.
    virtual int handle_timeout(const TimeVal& elapsed, const void* act)
    {
        (void)elapsed;
        (void)act;
        return 0;
    }
    virtual int handle_signal(int) { return 0; }
};

#endif
