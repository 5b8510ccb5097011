// The diagnostics' own trace and summary files. Nothing in the system opens
// them: a running daemon writes neither, and traceIt and summarizeIt write
// nothing while their file is closed.

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "Diags.h"
#include "LumoPath.h"

namespace {

// f is null while the file is closed, and the functions below test it for that. trimmed is a
// printf format that must take six integers.
struct DiagFile {
    const char* path;      // before LUMO_ROOT
    const char* trimmed;   // the line a turned-over file starts with
    FILE* f = nullptr;
};

// Guards both files. The public functions take it through openFile, trimFile and writeFile, or
// directly in closeDiagFiles; closeFile and turnOver expect it held, as locking it twice in one
// thread is not allowed.
std::mutex filesLock;
DiagFile trFile{"/var/lumo/log/TKR_Diag.log", "%02d/%02d/%02d %02d:%02d:%02d TKR_Diag thread log file trimmed.\n"};
DiagFile sumFile{"/var/lumo/log/DiagSummary.log",
                 "%02d/%02d/%02d %02d:%02d:%02d TKR_Diag thread summary file trimmed.\n"};

const char* const kRule = "===============================================================\n";

// Gives -1 when stat fails, which keeps a missing file apart from an empty one of size 0.
long sizeOf(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

void closeFile(DiagFile& d)
{
    if (d.f) std::fclose(d.f);
    d.f = nullptr;
}

// Renames the file to "<name>.old" and starts it anew.
int turnOver(DiagFile& d, const std::string& p)
{
    // Closed before the rename, since an open stream would go on writing to the renamed file. The
    // rename replaces an earlier ".old", so one past file is kept.
    closeFile(d);
    std::rename(p.c_str(), (p + ".old").c_str());
    d.f = std::fopen(p.c_str(), "w");
    return d.f ? 0 : -1;
}

int openFile(DiagFile& d, bool always)
{
    std::lock_guard<std::mutex> g(filesLock);
    const std::string p = lumo::path(d.path);
    const long size = sizeOf(p);
    // With always set, even an empty existing file is turned over; otherwise only one that has
    // reached the limit.
    if (size >= 0 && (always || size >= DIAG_FILE_LIMIT)) return turnOver(d, p);
    closeFile(d);
    d.f = std::fopen(p.c_str(), "a");
    return d.f ? 0 : -1;
}

int trimFile(DiagFile& d)
{
    std::lock_guard<std::mutex> g(filesLock);
    const std::string p = lumo::path(d.path);
    // Below the limit nothing is trimmed: a rule line is added, and the file is opened first if it
    // was closed.
    if (sizeOf(p) < DIAG_FILE_LIMIT) {
        if (!d.f) d.f = std::fopen(p.c_str(), "a");
        if (!d.f) return -1;
        std::fputs(kRule, d.f);
        std::fflush(d.f);
        return 0;
    }
    if (turnOver(d, p) != 0) return -1;
    const time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    std::fputs(kRule, d.f);
    // tm_mon counts from 0 and tm_year from 1900, so March 2025 (2 and 125) prints as 03 and 25.
    std::fprintf(d.f, d.trimmed, t.tm_mon + 1, t.tm_mday, t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
    std::fflush(d.f);
    return 0;
}

void writeFile(DiagFile& d, const char* text)
{
    std::lock_guard<std::mutex> g(filesLock);
    if (!d.f || !text) return;
    std::fputs(text, d.f);
    std::fflush(d.f);
}

}  // namespace

int openDiagTrFile() { return openFile(trFile, false); }

int trimDiagTrFile() { return trimFile(trFile); }

void traceIt(const char* text) { writeFile(trFile, text); }

int openSummaryFile() { return openFile(sumFile, true); }

int trimSummaryFile() { return trimFile(sumFile); }

void summarizeIt(const char* text) { writeFile(sumFile, text); }

void closeDiagFiles()
{
    std::lock_guard<std::mutex> g(filesLock);
    closeFile(trFile);
    closeFile(sumFile);
}
