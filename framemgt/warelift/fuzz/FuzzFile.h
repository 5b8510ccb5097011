#ifndef WARELIFT_FUZZFILE_H
#define WARELIFT_FUZZFILE_H

// The readers take files: each input is written to one private scratch
// file made once per process.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

inline const std::string& fuzzWrite(const uint8_t* data, size_t size)
{
    static std::string path;
    static int fd = -1;
    if (fd < 0) {
        char tmpl[] = "/tmp/warelift_fuzz.XXXXXX";
        fd = mkstemp(tmpl);
        if (fd < 0) abort();
        path = tmpl;
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) abort();
    return path;
}

#endif
