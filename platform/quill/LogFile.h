#ifndef LOGFILE_H
#define LOGFILE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

// A byte-limited log file that is an ordinary output stream.
//
// The file is opened (created or appended to) when the object is built, so
// a LogFile may be a static object built before main. The path given is the
// system's absolute path ("/var/lumo/log/TKR_Comm.log"); it is placed under
// LUMO_ROOT here (a path already under LUMO_ROOT is taken as it is). A log
// whose directory is missing does not open: is_open() is false and output
// is discarded. No directories are made.
//
// checkLogSize(), called by the writer after every record, keeps the newest
// records: once the file holds the byte limit or more, it becomes the same
// name with ".old" (replacing an older one) and a fresh file starts.
//
// Not locked: the writers of one LogFile serialise their records themselves.
// flushFromSignal() is the one operation a signal handler may call.
//
// A busy log is flushed without holding its writers while the file is
// written: detach() under the writers' lock hands the buffered bytes over
// and the writers go on in a second buffer; writeDetached(), called next by
// the same thread without that lock, writes them. A write of later bytes
// (a full buffer, a flush) waits for it, so the file keeps their order.
class LogFile : public std::ostream {
public:
    explicit LogFile(const char* path);
    explicit LogFile(const std::string& path);
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool is_open() const;
    // Bytes the file may reach before it turns over; 0 or less: no limit.
    void setByteLimit(int bytes);
    // A buffer of `bytes` (more than the 8 KiB built in) for a busy log:
    // fewer writes, each under the writers' lock. Writes out what is
    // buffered first; call it before other threads write.
    void setBufferSize(size_t bytes);
    // Under the writers' lock. False when nothing is buffered; true when
    // the bytes are handed over: call writeDetached() then.
    bool detach();
    void writeDetached();
    int byteLimit() const { return limit; }
    // Turns the file over when it has reached the byte limit.
    void checkLogSize();
    // Bytes in the current file, buffered ones included.
    long long size() const;
    // The file's path as opened (under LUMO_ROOT when set).
    const std::string& fileName() const { return name; }

    // Async-signal-safe: writes the buffered bytes with write(2) only (no
    // lock, no allocation). Meant for a process about to end: from then on
    // no log of the process writes to its file again.
    void flushFromSignal();

private:
    class Buf : public std::streambuf {
    public:
        int fd = -1;
        std::atomic<long long> written{0};  // bytes in the file
        char own[8192];
        char* data = own;
        long long cap = sizeof own;
        std::unique_ptr<char[]> large;
        Buf() { setp(data, data + cap); }
        void use(char* p, long long n)
        {
            data = p;
            cap = n;
            setp(data, data + cap);
        }
        // Set by flushFromSignal: the process is about to end, and what
        // other threads still write must neither follow the crash's records
        // nor write again what the handler wrote.
        std::atomic<bool> crashed{false};
        long long pending() const { return pptr() - pbase(); }
        bool drain();
        // The buffer the writers switch to on detach (as large as theirs),
        // and the detached bytes: set by detach, cleared once written.
        std::unique_ptr<char[]> spare;
        std::atomic<const char*> outData{nullptr};
        std::atomic<long long> outLen{0};
        // Where the detached bytes land in the file (appended at its end).
        std::atomic<long long> outAt{0};
        // Held from detach to the end of its write, and by every write.
        std::mutex io;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;
    };

    void openFile();

    Buf buf;
    std::string name;
    int limit = 0;
    bool turnoverFailed = false;   // the last move to ".old" failed (reported)
};

#endif
