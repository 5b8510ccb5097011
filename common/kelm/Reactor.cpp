/*
 * Waits in select for registered descriptors and timers and calls their handlers back, one pass
 * per handle_events call. A pass rebuilds the descriptor sets from the demux table, sleeps no
 * longer than the earliest timer allows, takes the time waited off the timers, calls the ready
 * handlers in table order and then fires timers that have come due. Handlers are held as plain
 * pointers, so one must be removed from the table before it is destroyed. The demux table is
 * changed without a lock; only the creation in instance() is serialised.
 */
#include "Reactor.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "KelmLog.h"

Reactor* Reactor::my_reactor = nullptr;

namespace {

std::string stamp() { return std::string(" [") + ReactortimeStamp() + "]"; }

// Keeps two threads that call instance() at the same time from each creating a Reactor. The
// constructor and destructor do not take it.
std::mutex instanceLock;

}  // namespace

// Appends at the end of the table. Duplicates are not looked for: a handler registered twice takes
// two slots and needs two removals. `ev` must not be null, since its handle is read for the log
// before anything else.
int Demux_Table::register_ev(Event_Handler* ev, unsigned int mask)
{
    kelmRecord("\tDemux_Table::register_ev - demux_size=" + std::to_string(demux_size) +
               " sock=" + std::to_string(ev->get_handle()));
    if (demux_size >= SETSIZE) {
        kelmRecord("\t___Demux_Table::register_ev - ERROR demux_size > SETSIZE___");
        return -1;
    }
    event_table[demux_size].event = ev;
    event_table[demux_size].type = mask;
    ++demux_size;
    return 0;
}

// Removes the first entry of `ev` whatever its mask, so a handler cannot give up just one kind of
// event this way.
int Demux_Table::remove_ev(Event_Handler* ev, unsigned int)
{
    kelmRecord("\tDemux_Table::remove_ev - demux_size=" + std::to_string(demux_size));
    for (int i = 0; i < demux_size; ++i) {
        if (event_table[i].event != ev)
            continue;
        kelmRecord("\tDemux_Table::remove_ev - found event.");
        // Closes the gap so that the used entries stay contiguous and in order: removing index 1
        // of 4 moves 2 to 1 and 3 to 2, leaving 3.
        for (int j = i + 1; j < demux_size; ++j)
            event_table[j - 1] = event_table[j];
        --demux_size;
        kelmRecord("\tDemux_Table::remove_ev - exit. demux_size=" + std::to_string(demux_size));
        return 0;
    }
    kelmRecord("\t___Demux_Table::remove_ev - no ev found in event_table");
    return -1;
}

// Asks every handler for its descriptor afresh, so a changed handle counts from the next pass.
// Returns the highest descriptor placed, or 0 when there is none; select needs that value plus
// one.
int Demux_Table::convert_to_fdsets(fd_set* rd, fd_set* wr, fd_set* ex)
{
    FD_ZERO(rd);
    FD_ZERO(wr);
    FD_ZERO(ex);
    int maxfd = 0;
    for (int i = 0; i < demux_size; ++i) {
        int fd = event_table[i].event->get_handle();
        // FD_SET beyond the set's size writes past it.
        if (fd < 0 || fd >= FD_SETSIZE)
            continue;
        Event_Type m = event_table[i].type;
        // A listening socket with a connection waiting shows up as readable, so accept handlers
        // share the read set.
        if (m & (READ_MASK | ACCEPT_MASK))
            FD_SET(fd, rd);
        if (m & WRITE_MASK)
            FD_SET(fd, wr);
        if (m & EXCEPT_MASK)
            FD_SET(fd, ex);
        if (fd > maxfd)
            maxfd = fd;
    }
    return maxfd;
}

Reactor* Reactor::instance()
{
    std::lock_guard<std::mutex> hold(instanceLock);
    // The constructor sets my_reactor itself, so a Reactor built elsewhere beforehand is found
    // here and no second one is made.
    if (my_reactor == nullptr) {
        // Lives until exit: the Input thread may run it while statics go.
        Reactor* r = new Reactor(0);
        char addr[32];
        snprintf(addr, sizeof addr, "%lx", reinterpret_cast<unsigned long>(r));
        kelmRecord(std::string("\nReactor::instance - allocate Reactor=") + addr + stamp());
    }
    return my_reactor;
}

Reactor::Reactor(int) { my_reactor = this; }

Reactor::~Reactor()
{
    if (my_reactor == this)
        my_reactor = nullptr;
}

int Reactor::register_handler(Event_Handler* ev, unsigned int mask)
{
    kelmRecord("\nReactor::register_handler mask=" + std::to_string(mask) +
               " sock=" + std::to_string(ev->get_handle()) + stamp());
    return demux_table.register_ev(ev, mask);
}

int Reactor::remove_handler(Event_Handler* ev, unsigned int mask)
{
    kelmRecord("\nReactor::remove_handler mask=" + std::to_string(mask) +
               " sock=" + std::to_string(ev->get_handle()) + stamp());
    return demux_table.remove_ev(ev, mask);
}

int Reactor::schedule_timer(Event_Handler* ev, const void* act, const TimeVal& future,
                            const TimeVal& interval)
{
    kelmRecord("\nReactor::schedule_timer" + stamp());
    return timer_events.schedule(ev, act, future, interval);
}

int Reactor::cancel_timer(Event_Handler* ev)
{
    kelmRecord("\nReactor::cancel timer" + stamp());
    return timer_events.cancel(ev);
}

int Reactor::handle_events()
{
    kelmCheckSize();

    fd_set rd, wr, ex;
    // select overwrites the sets with the ready descriptors, so they have to be built again for
    // every pass.
    int maxfd = demux_table.convert_to_fdsets(&rd, &wr, &ex);
    int n;
    if (timer_events.isempty()) {
        kelmRecord("\nReactor::handle_events - wait forever." + stamp());
        n = select(maxfd + 1, &rd, &wr, &ex, nullptr);
        // Saved at once because writing the log may change errno; it is put back before the error
        // return.
        int err = errno;
        kelmRecord("Reactor::handle_events - max_handle=" + std::to_string(maxfd) +
                   "---> no_fds=" + std::to_string(n) + ", errno=" + std::to_string(err) + "." +
                   stamp());
        if (n < 0) {
            errno = err;
            return -1;
        }
    } else {
        TimeVal e;
        if (timer_events.earliest_time(e) != 0) {
            kelmRecord("\n___Reactor::handle_events - ERROR could not collect earlist_time set___");
            return -1;
        }
        // Linux select writes the unspent time back into its argument, so it gets a copy and `e`
        // keeps the full time-out. With 5 s asked and 3 s left, 2 s have elapsed.
        timeval remaining = e;
        n = select(maxfd + 1, &rd, &wr, &ex, &remaining);
        int err = errno;
        TimeVal left(remaining);
        kelmRecord("Reactor::handle_events - max " + std::to_string(maxfd) + "---> fd#" +
                   std::to_string(n) + ", errno=" + std::to_string(err) + "." + stamp() +
                   "timeout " + secMs(e) + " has " + secMs(left));
        if (n == 0) {
            kelmRecord("\n___Reactor::handle_events - EVENT timeout occured___");
            // No descriptor is ready after a time-out, so the pass ends here with the timer
            // queue's own result.
            return timer_events.expire(e);
        }
        TimeVal elapsed = e - left;
        kelmRecord("\n___Reactor::handle_events - Counting down timer of " + secMs(elapsed));
        // Done before the handlers run, so a timer that one of them schedules is not charged for a
        // wait that came before it.
        timer_events.countdown(elapsed);
        if (n < 0) {
            errno = err;
            return -1;
        }
    }

    int rc = 0;
    // The size is read again at each step because a handler may register or remove entries while
    // it is being called.
    for (int i = 0; i < demux_table.demux_size; ++i) {
        Event_Handler* ev = demux_table.event_table[i].event;
        Event_Type mask = demux_table.event_table[i].type;
        int fd = ev->get_handle();
        // The same range test as in convert_to_fdsets: a descriptor outside it was never put in a
        // set, and FD_ISSET must not index past the set.
        if (fd < 0 || fd >= FD_SETSIZE)
            continue;
        int hrc = 0;
        if (FD_ISSET(fd, &rd))
            hrc = ev->handle_input(fd);
        if (FD_ISSET(fd, &wr)) {
            kelmRecord("\nReactor::handle_events - wrset: type=" + std::to_string(mask) + stamp());
            hrc = ev->handle_output(fd);
            kelmRecord("Reactor::handle_events - wrset: rc=" + std::to_string(hrc) + stamp());
        }
        if (FD_ISSET(fd, &ex)) {
            kelmRecord("\nReactor::handle_events - exset: type=" + std::to_string(mask) + stamp());
            hrc = ev->handle_except(fd);
            kelmRecord("Reactor::handle_events - exset: rc=" + std::to_string(hrc) + stamp());
        }
        if (hrc == -1) {
            kelmRecord("\n___Reactor::handle_events - ERROR rc=-1___" + stamp());
            rc = -1;
            // Handlers further down are not called in this pass. Their descriptors stay ready, so
            // the next select reports them again. Due timers below still fire before -1 is
            // returned.
            break;
        }
    }

    // Timers that fell due during this wait fire now as well, so that steady
    // input cannot hold them back for ever.
    TimeVal first;
    // The countdown has already lowered the earliest timer, so zero or less means due. Expiring
    // with zero_time charges no further waiting time.
    if (!timer_events.isempty() && timer_events.earliest_time(first) == 0 && first.sec() <= 0 &&
        first.usec() <= 0)
        timer_events.expire(timer_events.zero_time);

    if (rc == -1)
        return -1;
    // Checked after handlers and timers have run, since either may have removed the last entry.
    // The 1 tells the caller that no descriptor is left to wait for.
    if (demux_table.demux_size == 0) {
        kelmRecord("\n___Reactor::handle_events - empty, ERROR return 1___" + stamp());
        return 1;
    }
    return 0;
}
