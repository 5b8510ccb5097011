#ifndef IOWATCH_H
#define IOWATCH_H

#include <poll.h>

// The server's poll set: one pollfd per descriptor number 0 to MAX_FDS - 1,
// {d, POLLIN} while d is watched, {-1, 0, 0} otherwise. Calls that name a
// descriptor outside that range trace and return -1 (or false). Used by the
// EXT thread alone.
class IoWatch {
public:
    static constexpr int MAX_FDS = 512;

    IoWatch();
    int addReadFd(int fd);
    int removeReadFd(int fd);
    // Also wait for `fd` to take more output (a reply left unsent).
    int setWriteFd(int fd, bool on);
    int clearReadFd(int fd);
    // poll over entries 0 to max_fd with the time-out in force.
    int doSelect();
    void setTimeout(int ms);
    // Readable: data, end of stream or an error, which the read then finds.
    bool isReadFdSet(int fd) const;
    bool isWriteFdSet(int fd) const;
    bool isErrorSet(int fd) const;
    int maxFd() const { return max_fd; }

private:
    bool inRange(int fd, const char* who) const;

    int time_out = 1000;
    int pre_poll_time_out = 1000;
    pollfd poll_fds[MAX_FDS];
    int max_fd = 0;
};

#endif
