#ifndef EXTSETTINGS_H
#define EXTSETTINGS_H

#include <chrono>
#include <string>

// The external command server's own keys in "kavuconfig.def" (the lines
// KEY=value the daemon reads at start-up; '#' starts a comment line). A key
// missing, or a value that is not a number above 0, keeps the default.
struct ExtSettings {
    // EXT_IDLE_TIMEOUT, seconds: a connection that has sent no complete
    // request and been written nothing for this long is closed.
    std::chrono::seconds idleLimit{300};
    // EXT_STATS_ROOT: the directory the switch statistics files must stay
    // in (an absolute path, LUMO_ROOT in front).
    std::string statsRoot = "/var/lumo/log";

    // Reads lumo::path("/opt/lumo/data/kavuconfig.def"); defaults when the
    // file cannot be opened.
    static ExtSettings read();
    // The value of `key` in the file at `path`, or "" when it has none.
    static std::string value(const std::string& path, const std::string& key);
};

#endif
