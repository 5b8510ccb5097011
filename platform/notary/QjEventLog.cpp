#include "QjEventLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "LumoPath.h"

namespace {

const char* const kLogPath = "/var/lumo/log/notary.log";
const int kMaxSystemValues = 7;
const int kMaxPowerBlocks = 9;
// The callers pass one or two extra blocks; anything far beyond that is a
// corrupted argument list, not a record.
const int kMaxExtraBlocks = 16;

// Bytes as a quoted text: printable characters as they are, the rest as
// C escapes, so that a record stays on one line whatever it carries.
void appendQuoted(std::string& line, const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    line += '"';
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = b[i];
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            line += hex;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '"';
}

void appendText(std::string& line, const char* text) {
    if (text == nullptr) throw EINVAL;
    appendQuoted(line, text, std::strlen(text));
}

void appendBlock(std::string& line, const void* data, long long size) {
    if (size < 0 || (data == nullptr && size > 0)) throw EINVAL;
    appendQuoted(line, data, static_cast<size_t>(size));
}

template <typename... A>
std::string format(const char* fmt, A... a) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a...);
    return buf;
}

// One record, one write on a descriptor opened for appending: lines of
// several threads or processes never interleave.
void writeRecord(std::string line) {
    line += '\n';
    std::string path = lumo::path(kLogPath);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw static_cast<int>(errno);
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    int err = errno;
    ::close(fd);
    if (n < 0) throw err;
    if (static_cast<size_t>(n) != line.size()) throw static_cast<int>(EIO);
}

std::string errHead(const char* cls, uint8_t component, uint16_t code, uint32_t flags,
                    uint64_t reference, const char* text, const void* data,
                    uint32_t length) {
    std::string line = format("%s %u comp=0x%02x flags=0x%x ref=0x%016llx text=", cls,
                              unsigned(code), unsigned(component), unsigned(flags),
                              static_cast<unsigned long long>(reference));
    appendText(line, text);
    line += " data=";
    appendBlock(line, data, length);
    return line;
}

// The (int, int, const void*) triples of a variable argument list: system
// event values (type, size, ptr) or extra blocks (size, id, ptr), copied
// out so that va_end follows at once and the record is built from the copy.
struct ArgTriples {
    struct Triple {
        int first;
        int second;
        const void* ptr;
    } at[kMaxExtraBlocks];
    int count = 0;
    bool inRange = true;  // false: `count` was out of range and nothing was read
};
static_assert(kMaxSystemValues <= kMaxExtraBlocks && kMaxPowerBlocks <= kMaxExtraBlocks,
              "every argument list fits ArgTriples");

// Nothing here throws, so the caller's va_end always runs.
ArgTriples readTriples(int count, int max, va_list ap) noexcept {
    ArgTriples t;
    if (count < 0 || count > max) {
        t.inRange = false;
        return t;
    }
    for (t.count = 0; t.count < count; ++t.count) {
        t.at[t.count].first = va_arg(ap, int);
        t.at[t.count].second = va_arg(ap, int);
        t.at[t.count].ptr = va_arg(ap, const void*);
    }
    return t;
}

// An error record: the head, the `extra` words already formatted, then the
// blocks (size, id, ptr).
void writeErrRecord(const char* cls, uint8_t component, uint16_t code, uint32_t flags,
                    uint64_t reference, const char* text, const void* data, uint32_t length,
                    const std::string& extra, const ArgTriples& blocks) {
    std::string line = errHead(cls, component, code, flags, reference, text, data, length);
    if (!blocks.inRange) throw EINVAL;
    line += extra;
    for (int i = 0; i < blocks.count; ++i) {
        line += format(" block%d=", blocks.at[i].second);
        appendBlock(line, blocks.at[i].ptr, blocks.at[i].first);
    }
    writeRecord(line);
}

}  // namespace

QjSystemEventLog::QjSystemEventLog(uint16_t id, const char* name) {
    if (name == nullptr) throw EINVAL;
    writeRecord(format("QjSystemEventLog %u ", unsigned(id)) + name);
}

QjSystemEventLog::QjSystemEventLog(uint16_t id, const char* name, int count, ...) {
    if (name == nullptr) throw EINVAL;
    va_list ap;
    va_start(ap, count);
    ArgTriples values = readTriples(count, kMaxSystemValues, ap);
    va_end(ap);
    if (!values.inRange) throw EINVAL;
    std::string line = format("QjSystemEventLog %u ", unsigned(id)) + name;
    for (int i = 0; i < values.count; ++i) {
        int type = values.at[i].first;
        int size = values.at[i].second;
        const void* p = values.at[i].ptr;
        if (size < 0 || (p == nullptr && size > 0)) throw EINVAL;
        line += ' ';
        if (type == 1) {
            // The size counts the NUL; a text without one ends at size.
            appendQuoted(line, p, strnlen(static_cast<const char*>(p), size_t(size)));
        } else if (type == 3 && size == 4) {
            int32_t v;
            std::memcpy(&v, p, 4);
            line += std::to_string(v);
        } else {
            line += format("t%d=", type);
            appendBlock(line, p, size);
        }
    }
    writeRecord(line);
}

QjSwtHWErrLog::QjSwtHWErrLog(uint8_t component, uint16_t code, uint32_t flags,
                             uint64_t reference, const char* text, const void* data,
                             uint32_t length) {
    writeErrRecord("QjSwtHWErrLog", component, code, flags, reference, text, data, length, "",
                   ArgTriples());
}

QjSwtHWErrLog::QjSwtHWErrLog(uint8_t component, uint16_t code, uint32_t flags,
                             uint64_t reference, const char* text, const void* data,
                             uint32_t length, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ArgTriples blocks = readTriples(count, kMaxExtraBlocks, ap);
    va_end(ap);
    writeErrRecord("QjSwtHWErrLog", component, code, flags, reference, text, data, length, "",
                   blocks);
}

QjMicrocodeLog::QjMicrocodeLog(uint8_t type, uint16_t code, uint32_t flags, uint64_t reference,
                               const char* text, const void* data, uint32_t length) {
    writeErrRecord("QjMicrocodeLog", type, code, flags, reference, text, data, length, "",
                   ArgTriples());
}

QjMicrocodeLog::QjMicrocodeLog(uint8_t type, uint16_t code, uint32_t flags, uint64_t reference,
                               const char* text, const void* data, uint32_t length,
                               int count, ...) {
    va_list ap;
    va_start(ap, count);
    ArgTriples blocks = readTriples(count, kMaxExtraBlocks, ap);
    va_end(ap);
    writeErrRecord("QjMicrocodeLog", type, code, flags, reference, text, data, length, "",
                   blocks);
}

QjHWErrLog::QjHWErrLog(uint8_t component, uint16_t code, uint32_t flags, uint32_t word,
                       uint64_t reference, const char* text, const void* data,
                       uint32_t length, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ArgTriples blocks = readTriples(count, kMaxPowerBlocks, ap);
    va_end(ap);
    writeErrRecord("QjHWErrLog", component, code, flags, reference, text, data, length,
                   format(" word=0x%08x", unsigned(word)), blocks);
}
