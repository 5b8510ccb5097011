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

int readTopologyTokens(FILE* f, unsigned int& network, unsigned int& planes, unsigned int& topology)
{
    // A token is at most 15 characters; one read as 16 is too long, and
    // the file is refused as a short one is.
    char net[17], pl[17], topo[17];
    int n = std::fscanf(f, "%16s %16s %16s", net, pl, topo);
    if (n != 3 || std::strlen(net) > 15 || std::strlen(pl) > 15 || std::strlen(topo) > 15) return -1;
    network = tokenValue(net);
    planes = tokenValue(pl);
    topology = tokenValue(topo);
    return 0;
}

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
    unsigned net = 0, planes = 0, topo = 0;
    int rc = readTopologyTokens(f, net, planes, topo);
    std::fclose(f);
    if (rc != 0) {
        tracef("%s: fscanf error", "TKR_Init::readIntendedTopology");
        return 0;
    }
    userNetwork = net;
    userNumPlanes = planes;
    userTopology = topo;
    return userTopology;
}

unsigned char TKR_Init::iplDelayFor(unsigned int topology, unsigned int planes)
{
    unsigned p = topology * planes;
    unsigned char d = 3;
    if (p > 2) d = 6;
    if (p > 4) d = 9;
    if (p > 16) d = 12;
    return d;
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
