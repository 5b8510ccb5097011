#include "ScribedConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LumoPath.h"

namespace {

struct LevelWord {
    const char* word;
    int32_t value;
};
const LevelWord LEVEL_WORDS[] = {
    {"TRACE_NOTIFY", 1}, {"STATUS_REPORT", 2}, {"COMMENTS", 4},      {"WARNING", 8},
    {"USER_ERR", 16},    {"CONFIG_ERR", 32},   {"SOFTWARE_ERR", 64}, {"HARDWARE_ERR", 128},
};

// Decimal like atoi (leading blanks, a sign, stops at the first non-digit,
// no digits give 0), but clamped instead of overflowing.
int32_t readDecimal(const char* s)
{
    errno = 0;
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

}  // namespace

void applyConfigLine(const char* line, ScribedConfig& cfg)
{
    const char* eq = std::strchr(line, '=');
    if (eq == nullptr) return;
    std::string key(line, size_t(eq - line));
    std::string value(eq + 1);
    size_t nl = value.find('\n');
    if (nl != std::string::npos) value.erase(nl);
    if (value.empty()) return;
    if (key == "detail_level") {
        for (const LevelWord& w : LEVEL_WORDS)
            if (value == w.word) cfg.level = w.value;
    } else if (key == "appl_name") {
        cfg.appl = value;
    } else if (key == "byte_limit") {
        cfg.byteLimit = readDecimal(value.c_str());
    }
}

ConfigWatcher::ConfigWatcher() : path(lumo::path("/opt/lumo/data/scribed.config")) {}

const ScribedConfig& ConfigWatcher::pass()
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // The defaults while it is absent; the time seen last is kept.
        cfg = ScribedConfig();
        return cfg;
    }
    // The whole modification time, nanoseconds included, so that a second
    // change within the same second is not missed.
    if (seen && st.st_mtim.tv_sec == seenTime.tv_sec && st.st_mtim.tv_nsec == seenTime.tv_nsec)
        return cfg;
    seen = true;
    seenTime = st.st_mtim;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        cfg = ScribedConfig();
        return cfg;
    }
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr) applyConfigLine(line, cfg);
    std::fclose(f);
    return cfg;
}

bool passesFilter(const trace_rec_t& rec, const std::string& appl, int32_t level)
{
    size_t n = strnlen(rec.appl_name, sizeof rec.appl_name);
    if (appl.size() == n && std::memcmp(appl.data(), rec.appl_name, n) == 0) return true;
    return rec.detail_level >= uint32_t(level);
}
