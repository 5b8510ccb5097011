/*
 * Keeps a list of frame, cage and level entries in a text file that is read whole and replaced
 * whole. The public read, write and update calls take the mutex through UcodeFilemut and then use
 * the Locked variants, which a caller already holding the guard calls directly. Levels are checked
 * both when the file is parsed and before it is written.
 */
#include "CspUcodeUpdate.h"

#include <cstdio>
#include <fstream>

#include "LumoPath.h"

const char* const UcodeUpdate::FILE_PATH = "/var/lumo/correctiveservice/adapter/ucode.updates";
// With the error-checking kind, a second lock by the holding thread returns an error instead of
// blocking. The guard does not look at that result, and an inner guard's destructor would release
// the mutex early, so code inside a guard must stay with the Locked variants.
pthread_mutex_t UcodeUpdate::ucode_mut = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

UcodeUpdate::UcodeUpdate() {}

bool UcodeUpdate::validLevel(const std::string& level)
{
    if (level.empty() || level.size() > MAX_LEVEL || level.find("..") != std::string::npos)
        return false;
    for (char c : level) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void UcodeUpdate::parse(std::istream& in, std::list<ucodeInfo>& out)
{
    // A last entry without a line end counts like the others.
    for (;;) {
        ucodeInfo u;
        // The first record that is not two integers and a word ends the parse. Entries before it
        // are kept.
        if (!(in >> u.frame >> u.cage >> u.timestamp)) break;
        if (validLevel(u.timestamp)) out.push_back(u);
    }
}

int UcodeUpdate::ucodeReadLocked(std::list<ucodeInfo>& out)
{
    std::ifstream in(lumo::path(FILE_PATH));
    if (!in) return -1;
    parse(in, out);
    return 0;
}

int UcodeUpdate::ucodeWriteLocked(const std::list<ucodeInfo>& entries)
{
    // Checked before the side file is opened, so one refused level leaves the disk untouched.
    for (const ucodeInfo& u : entries)
        if (!validLevel(u.timestamp)) return -1;
    // Written aside and renamed over the list, so a crash leaves the old
    // list or the new one, never half of one.
    std::string path = lumo::path(FILE_PATH), aside = path + ".tmp";
    {
        std::ofstream out(aside, std::ios::trunc);
        if (!out) return -1;
        for (const ucodeInfo& u : entries) out << u.frame << ' ' << u.cage << ' ' << u.timestamp << '\n';
        // Forces buffered data out, so that a full disk shows in the stream state before the
        // rename.
        out.flush();
        if (!out) {
            std::remove(aside.c_str());
            return -1;
        }
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        std::remove(aside.c_str());
        return -1;
    }
    return 0;
}

int UcodeUpdate::ucodeRead(std::list<ucodeInfo>& out)
{
    UcodeFilemut g;
    return ucodeReadLocked(out);
}

int UcodeUpdate::ucodeWrite(const std::list<ucodeInfo>& entries)
{
    UcodeFilemut g;
    return ucodeWriteLocked(entries);
}

int UcodeUpdate::ucodeUpdate(int frame, int cage)
{
    UcodeFilemut g;
    std::list<ucodeInfo> all;
    if (ucodeReadLocked(all) != 0) return -1;
    all.remove_if([&](const ucodeInfo& u) { return u.frame == frame && u.cage == cage; });
    if (all.empty()) {
        std::remove(lumo::path(FILE_PATH).c_str());
        return 0;
    }
    ucodeWriteLocked(all);
    return 0;
}

int UcodeUpdate::removeUcodeFile()
{
    UcodeFilemut g;
    return std::remove(lumo::path(FILE_PATH).c_str()) == 0 ? 0 : -1;
}
