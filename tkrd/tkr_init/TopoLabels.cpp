// Physical labels of switch and adapter ports, as printed on the hardware.
#include "TopoLabels.h"

#include <cstdio>

#include "DeviceDB.h"
#include "InitGlobals.h"
#include "InitLog.h"

// Turns chip and port numbers into printed connector labels through fixed tables, and wraps link
// table reads of devDB so that a failure is traced under the caller's name before its code is
// returned. Chip 0 port 0 gives C10-T1 and port 3 gives C9-T2; an invalid chip gives a label with
// question marks.
std::string getSwitchPort(int chip, int port)
{
    static const int connector[8] = {9, 5, 13, 1, 15, 3, 11, 7};
    if (chip < 0 || chip > 7) return "C?-T?";
    int c = connector[chip] + (port < 2 ? 1 : 0);
    int t = (port == 0 || port == 2) ? 1 : 2;
    char text[16];
    snprintf(text, sizeof text, "C%d-T%d", c, t);
    return text;
}

std::string getAdapterPort(int chip)
{
    // Chip 5, for instance, gives H1-Q2.
    static const int h[8] = {1, 1, 4, 4, 1, 1, 4, 4};
    static const int q[8] = {3, 4, 3, 4, 1, 2, 1, 2};
    if (chip < 0 || chip > 7) return "H?-Q?";
    char text[16];
    snprintf(text, sizeof text, "H%d-Q%d", h[chip], q[chip]);
    return text;
}

bool s2sPort(int chip, int port) { return chip < 4 || port > 3; }

namespace {

int listFailure(const char* who, int rc)
{
    if (rc != 0) tracef("TKR_Init::%s - ListLinkTblEntry failure, rc = %d\n", who, rc);
    return rc;
}

}  // namespace

int topoListLinks(const char* who, std::list<LinkTblEntry>& out)
{
    return listFailure(who, devDB.ListLinkTblEntry(out));
}

int topoListLinks(const char* who, std::list<LinkTblEntry>& out, unsigned type)
{
    return listFailure(who, devDB.ListLinkTblEntry(out, type));
}

int topoRereadLink(const char* who, const LinkTblEntry& copy, LinkTblEntry& now)
{
    const lnk_id_t& l = copy.lnk_id;
    // The old copy supplies just the location and port; status, plane and neighbour come from the
    // table as it is now.
    int rc = devDB.getLinkEntry(l.loc_id, l.port, now);
    if (rc != 0)
        tracef("TKR_Init::%s - getLinkEntry failure for frame %d cage %d chip %d port %d, rc = %d \n", who,
               int(l.loc_id.frame), int(l.loc_id.uid), int(l.loc_id.chip), int(l.port), rc);
    return rc;
}
