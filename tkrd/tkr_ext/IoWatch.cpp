#include "IoWatch.h"

#include "ExtTrace.h"

IoWatch::IoWatch()
{
    for (pollfd& p : poll_fds) p = {-1, 0, 0};
}

bool IoWatch::inRange(int fd, const char* who) const
{
    if (fd >= 0 && fd < MAX_FDS) return true;
    extTrace(who, __FILE__, __LINE__, "%s _fd = %d out of range MAX_FDS = %d", who, fd, MAX_FDS);
    return false;
}

int IoWatch::addReadFd(int fd)
{
    if (!inRange(fd, "IoWatch::addReadFd")) return -1;
    poll_fds[fd] = {fd, POLLIN, 0};
    if (fd > max_fd) max_fd = fd;
    return fd;
}

int IoWatch::removeReadFd(int fd)
{
    if (!inRange(fd, "IoWatch::removeReadFd")) return -1;
    if (fd == max_fd) {
        for (int d = fd - 1; d >= 1; --d) {
            if (poll_fds[d].fd != -1) {
                max_fd = d;
                break;
            }
        }
    }
    poll_fds[fd] = {-1, 0, 0};
    return fd;
}

int IoWatch::setWriteFd(int fd, bool on)
{
    if (!inRange(fd, "IoWatch::setWriteFd") || poll_fds[fd].fd == -1) return -1;
    if (on)
        poll_fds[fd].events |= POLLOUT;
    else
        poll_fds[fd].events &= short(~POLLOUT);
    return fd;
}

int IoWatch::clearReadFd(int fd)
{
    if (!inRange(fd, "IoWatch::clearReadFd")) return -1;
    poll_fds[fd].revents = 0;
    return fd;
}

int IoWatch::doSelect()
{
    pre_poll_time_out = time_out;
    for (int d = 0; d <= max_fd; ++d) poll_fds[d].revents = 0;
    return poll(poll_fds, nfds_t(max_fd + 1), pre_poll_time_out);
}

void IoWatch::setTimeout(int ms)
{
    if (ms >= 0) time_out = ms;
}

bool IoWatch::isReadFdSet(int fd) const
{
    if (!inRange(fd, "IoWatch::isReadFdSet")) return false;
    return (poll_fds[fd].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

bool IoWatch::isWriteFdSet(int fd) const
{
    if (!inRange(fd, "IoWatch::isWriteFdSet")) return false;
    return (poll_fds[fd].revents & POLLOUT) != 0;
}

bool IoWatch::isErrorSet(int fd) const
{
    if (!inRange(fd, "IoWatch::isErrorSet")) return false;
    return (poll_fds[fd].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}
