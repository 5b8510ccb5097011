/*
 * Keeps the watched descriptors as a packed array for poll, with a map from descriptor to array
 * slot. Callers add descriptors, switch their read and write interest, call doSelect and then ask
 * for the results by descriptor. Those results last until the next doSelect or clearReadFd.
 */
#include "IoWatch.h"

#include "ExtTrace.h"

IoWatch::IoWatch()
{
    for (pollfd& p : poll_fds) p = {-1, 0, 0};
}

const pollfd* IoWatch::entry(int fd, const char* who) const
{
    auto i = slotOf.find(fd);
    if (i != slotOf.end()) return &poll_fds[i->second];
    extTrace(who, __FILE__, __LINE__, "%s _fd = %d is not watched", who, fd);
    return nullptr;
}

pollfd* IoWatch::entry(int fd, const char* who)
{
    return const_cast<pollfd*>(static_cast<const IoWatch*>(this)->entry(fd, who));
}

int IoWatch::addReadFd(int fd)
{
    if (fd < 0) {
        EXT_TRACE("%s _fd = %d is no descriptor", fd);
        return -1;
    }
    // Adding a descriptor again changes nothing, so reading that was switched off stays off.
    if (slotOf.count(fd) != 0) return fd;
    if (used == MAX_FDS) {
        EXT_TRACE("%s _fd = %d refused, all MAX_FDS = %d entries in use", fd, MAX_FDS);
        return -1;
    }
    poll_fds[used] = {fd, POLLIN, 0};
    slotOf[fd] = used++;
    return fd;
}

int IoWatch::removeReadFd(int fd)
{
    auto i = slotOf.find(fd);
    if (i == slotOf.end()) {
        EXT_TRACE("%s _fd = %d is not watched", fd);
        return -1;
    }
    // The last entry moves into the freed place, keeping the set packed.
    int slot = i->second;
    slotOf.erase(i);
    --used;
    // With slots 0, 1 and 2 in use, removing slot 0 moves entry 2 there and points the map at slot
    // 0.
    if (slot != used) {
        poll_fds[slot] = poll_fds[used];
        slotOf[poll_fds[slot].fd] = slot;
    }
    poll_fds[used] = {-1, 0, 0};
    return fd;
}

int IoWatch::setReadFd(int fd, bool on)
{
    pollfd* p = entry(fd, "IoWatch::setReadFd");
    if (p == nullptr) return -1;
    if (on)
        p->events |= POLLIN;
    else
        p->events &= short(~POLLIN);
    return fd;
}

int IoWatch::setWriteFd(int fd, bool on)
{
    pollfd* p = entry(fd, "IoWatch::setWriteFd");
    if (p == nullptr) return -1;
    if (on)
        p->events |= POLLOUT;
    else
        p->events &= short(~POLLOUT);
    return fd;
}

int IoWatch::clearReadFd(int fd)
{
    pollfd* p = entry(fd, "IoWatch::clearReadFd");
    if (p == nullptr) return -1;
    p->revents = 0;
    return fd;
}

int IoWatch::doSelect()
{
    pre_poll_time_out = time_out;
    for (int d = 0; d < used; ++d) poll_fds[d].revents = 0;
    return poll(poll_fds, nfds_t(used), pre_poll_time_out);
}

void IoWatch::setTimeout(int ms)
{
    // A negative value would make poll wait without limit, so it is ignored and the old timeout
    // stays.
    if (ms >= 0) time_out = ms;
}

bool IoWatch::isReadFdSet(int fd) const
{
    const pollfd* p = entry(fd, "IoWatch::isReadFdSet");
    // Errors and hang-ups count as readable, so the caller's next read meets the failure. poll
    // reports them even when POLLIN is off.
    return p != nullptr && (p->revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

bool IoWatch::isWriteFdSet(int fd) const
{
    const pollfd* p = entry(fd, "IoWatch::isWriteFdSet");
    return p != nullptr && (p->revents & POLLOUT) != 0;
}

bool IoWatch::isErrorSet(int fd) const
{
    const pollfd* p = entry(fd, "IoWatch::isErrorSet");
    return p != nullptr && (p->revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}
