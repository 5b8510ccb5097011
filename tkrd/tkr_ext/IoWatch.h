#ifndef IOWATCH_H
#define IOWATCH_H

#include <poll.h>

#include <unordered_map>

// The server's poll set: one pollfd per watched descriptor, the listen
// socket and every admitted connection, up to MAX_FDS of them whatever
// their descriptor numbers. Entries are kept packed, so a poll scans only
// the ones in use. Calls that name a descriptor not watched trace and
// return -1 (or false). Used by the EXT thread alone.
class IoWatch {
public:
    static constexpr int MAX_FDS = 512;

    IoWatch();
    // Watches `fd` for input; fd, or -1 (traced) when the set is full or
    // fd is negative. A descriptor already watched keeps its entry.
    int addReadFd(int fd);
    int removeReadFd(int fd);
    // Input on or off (a connection that is not read for a while); errors
    // and hang-ups are still reported.
    int setReadFd(int fd, bool on);
    // Also wait for `fd` to take more output (a reply left unsent).
    int setWriteFd(int fd, bool on);
    int clearReadFd(int fd);
    // poll over the watched entries with the time-out in force.
    int doSelect();
    void setTimeout(int ms);
    // Readable: data, end of stream or an error, which the read then finds.
    bool isReadFdSet(int fd) const;
    bool isWriteFdSet(int fd) const;
    bool isErrorSet(int fd) const;
    int watched() const { return used; }

private:
    // The entry of `fd`, or null (traced under `who`).
    pollfd* entry(int fd, const char* who);
    const pollfd* entry(int fd, const char* who) const;

    int time_out = 1000;
    int pre_poll_time_out = 1000;
    pollfd poll_fds[MAX_FDS];
    int used = 0;
    std::unordered_map<int, int> slotOf;   // descriptor -> index in poll_fds
};

#endif
