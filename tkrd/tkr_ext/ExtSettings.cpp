#include "ExtSettings.h"

#include <fstream>

#include "LumoPath.h"
#include "TKR_Glob.h"

std::string ExtSettings::value(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line, found;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || line.compare(0, eq, key) != 0 || eq != key.size()) continue;
        std::string v = line.substr(eq + 1);
        found = v.substr(0, v.find_first_of(" \t\r"));
    }
    return found;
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
