// The intended topology that the operator's console script writes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "InitLog.h"
#include "LumoPath.h"
#include "TKR_Glob.h"
#include "TKR_Init.h"

namespace {

const char* const kSwConfig = "/opt/lumo/data/tkrSwConfig";

// A token as a decimal number: text that is no number gives 0, and so
// does a negative one (no count or topology is below 0).
unsigned int tokenValue(const char* tok)
{
    int v = DecStringToInt(tok);
    return v < 0 ? 0 : unsigned(v);
}

}  // namespace

unsigned int TKR_Init::readIntendedTopology()
{
    TKR_Glob::Trace("unsigned int TKR_Init::readIntendedTopology()");
    std::string path = lumo::path(kSwConfig);
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        int e = errno;
        tracef("%s: failed to open %s, errno %d - %s\n", "TKR_Init::readIntendedTopology", kSwConfig, e,
               std::strerror(e));
        return 0;
    }
    // At most 15 characters a token; a longer one is cut there, and its
    // rest read as the next token, so it cannot overflow the buffers.
    char net[16], planes[16], topo[16];
    int n = std::fscanf(f, "%15s %15s %15s", net, planes, topo);
    std::fclose(f);
    if (n != 3) {
        tracef("%s: fscanf error", "TKR_Init::readIntendedTopology");
        return 0;
    }
    userNetwork = tokenValue(net);
    userNumPlanes = tokenValue(planes);
    userTopology = tokenValue(topo);
    return userTopology;
}

const char* TKR_Init::topoString(unsigned int topo)
{
    switch (topo) {
    case 0: return "No topology";
    case 1: return "1NSB_0ISB_16EP";
    case 2: return "2NSB_0ISB_32EP";
    case 3: return "3NSB_0ISB_48EP";
    case 4: return "4NSB_2ISB_64EP";
    case 8: return "8NSB_4ISB_128EP";
    case 16: return "16NSB_8ISB_256EP";
    case 32: return "32NSB_16ISB_512EP";
    default: return "Undefined topology";
    }
}
