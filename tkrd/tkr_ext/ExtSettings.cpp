/*
 * Builds the server's settings from the defaults, replacing one only when the file's value passes
 * its test: a number above 0, or a path that begins with '/'.
 */
#include "ExtSettings.h"

#include "LumoPath.h"
#include "TKR_Glob.h"

std::string ExtSettings::value(const std::string& path, const std::string& key)
{
    return TKR_Glob::ReadKavuText(path, key);
}

ExtSettings ExtSettings::read()
{
    ExtSettings s;
    std::string file = lumo::path("/opt/lumo/data/kavuconfig.def");
    int idle = DecStringToInt(value(file, "EXT_IDLE_TIMEOUT"));
    if (idle > 0) s.idleLimit = std::chrono::seconds(idle);
    std::string root = value(file, "EXT_STATS_ROOT");
    if (!root.empty() && root[0] == '/') s.statsRoot = root;
    return s;
}
