#ifndef CSPUCODEUPDATE_H
#define CSPUCODEUPDATE_H

// The pending adapter-microcode list "/var/lumo/correctiveservice/adapter/
// ucode.updates": "frame cage level" lines that outlive the daemon. One
// process-wide mutex serialises every use of the file.

#include <pthread.h>

#include <cstddef>

#include <istream>
#include <list>
#include <string>

struct ucodeInfo {
    int frame = 0;
    int cage = 0;
    std::string timestamp;  // the level; it names the image file
};

class UcodeUpdate {
public:
    static const char* const FILE_PATH;

    UcodeUpdate();
    // Appends the entries in file order; -1 when the file cannot be opened.
    int ucodeRead(std::list<ucodeInfo>& out);
    // Replaces the file's content; -1 when it cannot be written or when a
    // level is refused (the file is then left as it was).
    int ucodeWrite(const std::list<ucodeInfo>& entries);
    // Removes every entry of the CEC, and the file when none is left; -1
    // when the file cannot be read.
    int ucodeUpdate(int frame, int cage);
    int removeUcodeFile();

    // For a caller that holds a UcodeFilemut around its own change.
    int ucodeReadLocked(std::list<ucodeInfo>& out);
    int ucodeWriteLocked(const std::list<ucodeInfo>& entries);

    // The level becomes part of a file path: letters, digits, '.', '_' and
    // '-' only, 1 to MAX_LEVEL of them, never "..".
    static constexpr size_t MAX_LEVEL = 64;
    static bool validLevel(const std::string& level);
    // The entries of a stream; entries with a refused level are left out.
    static void parse(std::istream& in, std::list<ucodeInfo>& out);

    // Statically initialised: ready before any thread runs.
    static pthread_mutex_t ucode_mut;
};

// Holds the list's mutex for its lifetime.
class UcodeFilemut {
public:
    UcodeFilemut() { pthread_mutex_lock(&UcodeUpdate::ucode_mut); }
    ~UcodeFilemut() { pthread_mutex_unlock(&UcodeUpdate::ucode_mut); }
    UcodeFilemut(const UcodeFilemut&) = delete;
    UcodeFilemut& operator=(const UcodeFilemut&) = delete;
};

#endif
