#ifndef SCRIBEDCONFIG_H
#define SCRIBEDCONFIG_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "trace_rec.h"

// The three filter values of scribed, with their defaults.
struct ScribedConfig {
    std::string appl = "TKR";    // application name always written
    int32_t level = 1;           // level threshold
    int32_t byteLimit = 6000000; // trace file size at which it is moved aside

    bool operator==(const ScribedConfig& o) const
    {
        return appl == o.appl && level == o.level && byteLimit == o.byteLimit;
    }
};

// Applies one "key=value" line (as read, newline included or not) to `cfg`.
// Unknown keys, lines without a value and unknown level words change nothing.
void applyConfigLine(const char* line, ScribedConfig& cfg);

// Watches "/opt/lumo/data/scribed.config": each pass re-reads it when its
// modification time changed, falls back to the defaults while it is absent
// or unreadable, and keeps earlier values for keys a new file lacks.
class ConfigWatcher {
public:
    ConfigWatcher();
    const ScribedConfig& pass();

private:
    std::string path;
    bool seen = false;
    timespec seenTime{};
    ScribedConfig cfg;
};

// True when the writer keeps `rec`: its application is the configured one,
// or its level value is at least the configured level.
bool passesFilter(const trace_rec_t& rec, const std::string& appl, int32_t level);

#endif
