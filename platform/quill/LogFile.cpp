#include "LogFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LumoPath.h"

namespace {

// Callers that already placed the path under LUMO_ROOT must not get it twice.
std::string rooted(const std::string& path)
{
    const char* root = std::getenv("LUMO_ROOT");
    if (root != nullptr && *root != '\0') {
        std::string r(root);
        while (r.size() > 1 && r.back() == '/')
            r.pop_back();
        if (path.compare(0, r.size() + 1, r + "/") == 0)
            return path;
    }
    return lumo::path(path);
}

// write(2) of the whole range, repeated after interruptions; false on error.
bool writeAll(int fd, const char* p, long long n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, static_cast<size_t>(n));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

}  // namespace

LogFile::LogFile(const char* path) : std::ostream(nullptr), name(rooted(path ? path : ""))
{
    rdbuf(&buf);
    openFile();
}

LogFile::LogFile(const std::string& path) : LogFile(path.c_str()) {}

LogFile::~LogFile()
{
    if (buf.fd >= 0) {
        buf.drain();
        ::close(buf.fd);
    }
}

void LogFile::openFile()
{
    if (name.empty()) {
        setstate(std::ios::badbit);
        return;
    }
    buf.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (buf.fd < 0) {
        setstate(std::ios::badbit);
        return;
    }
    struct stat st;
    if (::fstat(buf.fd, &st) == 0)
        buf.written = st.st_size;
}

bool LogFile::is_open() const { return buf.fd >= 0; }

void LogFile::setByteLimit(int bytes) { limit = bytes; }

void LogFile::setBufferSize(size_t bytes)
{
    if (static_cast<long long>(bytes) <= buf.cap)
        return;
    buf.drain();
    std::unique_ptr<char[]> store(new char[bytes]);
    buf.use(store.get(), static_cast<long long>(bytes));
    buf.large = std::move(store);
    buf.spare.reset();
}

bool LogFile::detach()
{
    if (buf.fd < 0 || buf.pending() == 0 || buf.crashed.load())
        return false;
    // Waits for the last detached write: its buffer is the one to reuse.
    buf.io.lock();
    char* full = buf.data;
    long long n = buf.pending();
    // The writers go on in the other heap buffer (the first time, from the
    // built-in one into a new one), made as large as the one in use.
    if (!buf.large) {
        buf.large.reset(new char[static_cast<size_t>(buf.cap)]);
    } else {
        if (!buf.spare)
            buf.spare.reset(new char[static_cast<size_t>(buf.cap)]);
        buf.large.swap(buf.spare);
    }
    buf.use(buf.large.get(), buf.cap);
    buf.outAt.store(buf.written);
    buf.outLen.store(n);
    buf.outData.store(full);
    return true;
}

void LogFile::writeDetached()
{
    const char* p = buf.outData.load();
    long long n = buf.outLen.load();
    bool ok = p != nullptr && !buf.crashed.load() && writeAll(buf.fd, p, n);
    buf.outData.store(nullptr);
    buf.outLen.store(0);
    if (ok)
        buf.written += n;
    buf.io.unlock();
}

long long LogFile::size() const { return buf.written + buf.outLen.load() + buf.pending(); }

void LogFile::checkLogSize()
{
    if (buf.fd < 0 || limit <= 0 || size() < limit)
        return;
    buf.drain();
    std::string old = name + ".old";
    if (::rename(name.c_str(), old.c_str()) != 0) {
        // Cannot move it aside: start it afresh in place, so the limit
        // holds; said once while the failure lasts.
        if (!turnoverFailed) {
            int e = errno;
            std::string text = "LogFile: cannot move " + name + " to " + old + ": " +
                               std::strerror(e) + "; the file starts afresh\n";
            writeAll(STDERR_FILENO, text.data(), static_cast<long long>(text.size()));
            turnoverFailed = true;
        }
        if (::ftruncate(buf.fd, 0) == 0)
            buf.written = 0;
        return;
    }
    turnoverFailed = false;
    int fresh = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fresh < 0)
        return;  // go on writing into the ".old" file rather than lose records
    // dup2 keeps the descriptor number, so a signal handler never sees a
    // closed or reused descriptor.
    ::dup2(fresh, buf.fd);
    ::close(fresh);
    buf.written = 0;
}

void LogFile::flushFromSignal()
{
    buf.crashed.store(true);
    int fd = buf.fd;
    if (fd < 0)
        return;
    // Bytes detached for a write that has not ended go first. The file's
    // size tells how much of them the write under way when the signal came
    // has put there already: only the rest goes.
    const char* out = buf.outData.load();
    long long outN = buf.outLen.load();
    if (out != nullptr && outN > 0 && outN <= buf.cap) {
        long long done = 0;
        struct stat st;
        const long long at = buf.outAt.load();
        if (::fstat(fd, &st) == 0 && st.st_size >= at)
            done = std::min<long long>(st.st_size - at, outN);
        writeAll(fd, out + done, outN - done);
    }
    const char* p = buf.data;
    long long n = buf.pending();
    if (n < 0 || n > buf.cap)
        return;
    writeAll(fd, p, n);
}

bool LogFile::Buf::drain()
{
    if (crashed.load()) {
        setp(data, data + cap);
        return true;
    }
    long long n = pending();
    std::lock_guard<std::mutex> after(io);   // a detached write goes first
    bool ok = fd >= 0 && writeAll(fd, pbase(), n);
    if (ok)
        written += n;
    setp(data, data + cap);
    return ok;
}

LogFile::Buf::int_type LogFile::Buf::overflow(int_type c)
{
    if (fd < 0)
        return traits_type::eof();
    if (!drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize LogFile::Buf::xsputn(const char* s, std::streamsize n)
{
    if (fd < 0)
        return 0;
    std::streamsize done = 0;
    while (done < n) {
        std::streamsize room = epptr() - pptr();
        if (room == 0) {
            if (!drain())
                return done;
            continue;
        }
        std::streamsize k = n - done < room ? n - done : room;
        std::memcpy(pptr(), s + done, static_cast<size_t>(k));
        pbump(static_cast<int>(k));
        done += k;
    }
    return done;
}

int LogFile::Buf::sync() { return fd >= 0 && drain() ? 0 : -1; }
