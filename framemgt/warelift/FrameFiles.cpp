/*
 * Replaces a file in one step and lists directory entries by prefix, resolving each given path
 * through lumo::path before touching the disk.
 */
#include "FrameFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "LumoPath.h"

bool replaceFile(const std::string& path, const std::string& content)
{
    std::string real = lumo::path(path);
    size_t slash = real.rfind('/');
    std::string dir = slash == std::string::npos ? "." : real.substr(0, slash);
    // The scratch file sits beside its target because rename cannot cross file systems.
    std::string tmpl = dir + "/.frame.XXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd < 0) return false;
    // mkstemp makes it 0600; the record stays readable as before.
    bool ok = fchmod(fd, 0644) == 0;
    size_t off = 0;
    while (ok && off < content.size()) {
        ssize_t k = write(fd, content.data() + off, content.size() - off);
        // A short write goes on from off; an error or a zero count ends the copy.
        if (k <= 0) ok = false;
        else off += size_t(k);
    }
    // Data must reach the disk before the rename publishes it, or a crash could leave the new name
    // on incomplete content.
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmpl.c_str(), real.c_str()) == 0;
    if (!ok) unlink(tmpl.c_str());
    return ok;
}

std::vector<std::string> listNames(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> out;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(lumo::path(dir).c_str()), closedir);
    if (!d) return out;
    while (dirent* e = readdir(d.get())) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 && name != "." && name != "..") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}
