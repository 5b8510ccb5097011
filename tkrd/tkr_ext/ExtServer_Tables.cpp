// Table and status requests answered from the device database, and the two
// checks the other handlers share.

#include "ExtServer.h"

#include <list>

#include "CecStates.h"
#include "DeviceDB.h"
#include "ExtProto.h"
#include "ExtTrace.h"
#include "MsgTypes.h"

// The subsystem's handle on the device database; the library locks.
DeviceDB db;


// These are the types whose handlers call checkDBready. Keep the two in step: a type missing here
// gets that single look only, and is refused where a short wait might have been enough.
bool ExtServer::needsDbReady(unsigned type)
{
    return (type >= DCA_ATTNSUPPORT && type <= DCA_LEDGETSTATE) ||
           (type >= EXT_LINK_TEST && type <= EXT_CANCEL_WRAP) || type == EXT_CHANGE_UCODE ||
           type == EXT_LIST_UCODE || type == EXT_SWITCH_STATISTICS;
}

// On a database that is not ready it writes the code twice, in the head's returncode and as the
// 4-byte body. The caller must return without answering again.
int ExtServer::checkDBready(ConnectionRecord& c)
{
    if (DeviceDB::db_ready) {
        EXT_TRACE("%s DB READY");
        return 0;
    }
    EXT_TRACE("%s DB NOT READY");
    c.x.returncode = extproto::RC_DB_NOT_READY;
    std::vector<uint8_t> body;
    extproto::putInt(body, extproto::RC_DB_NOT_READY);
    replyDirect(c, 4, body);
    return extproto::RC_DB_NOT_READY;
}

// Looks up a link for the link tests and a chip for everything else. The result passed back is the
// database's own, while the client is sent RC_NO_LOCATION; callers need only compare it with 0.
int ExtServer::checkDBexists(ConnectionRecord& c)
{
    // Works on a copy, because the lookup may fill in type bits; the request's own location stays
    // as the client sent it.
    loc_id_t loc = c.x.hw.loc;
    unsigned type = c.x.hw.msgtype;
    // For the link tests the port in user2 must exist too, not just the location.
    int rc = type >= EXT_LINK_TEST && type <= EXT_CANCEL_WRAP
                 ? db.DeviceLinkExists(loc, c.x.hw.user2)
                 : db.DeviceChipExists(loc);
    if (rc == 0) return 0;
    c.x.returncode = extproto::RC_NO_LOCATION;
    std::vector<uint8_t> body;
    extproto::putInt(body, extproto::RC_NO_LOCATION);
    replyDirect(c, 4, body);
    EXT_TRACE("%s rc = %d", rc);
    return rc;
}

// Here hw.length counts records, not bytes, unlike the network, route and microcode tables. An
// empty table is answered with length 0 and no body, so the client is not left waiting.
void ExtServer::dumpDeviceTable(ConnectionRecord& c)
{
    std::list<DeviceTblEntry> l;
    if (db.ListDeviceTblEntry(l) != 0) {
        EXT_TRACE("%s The Device table is empty");
        replyDirect(c, 0, {});
        return;
    }
    // One unit per record, so up to 65535 entries pass. The cut comes before the records are
    // built, which keeps the announced count equal to the records sent.
    capEntries(l, 1, "ExtServer::dumpDeviceTable");
    std::vector<extproto::DeviceRecord> recs;
    for (const DeviceTblEntry& e : l) {
        extproto::DeviceRecord r;
        r.dev_id = e.loc_id;
        r.status = uint32_t(e.status);
        r.dev_errbits = e.chip_reporting_mask;
        r.plane_id = e.plane_id;
        r.mltValid = e.mltValid;
        r.pathValid = e.PathTableValid;
        recs.push_back(r);
    }
    std::vector<uint8_t> body;
    extproto::putRecords(body, recs);
    replyDirect(c, uint16_t(recs.size()), body);
}

void ExtServer::dumpLinkTable(ConnectionRecord& c)
{
    std::list<LinkTblEntry> l;
    if (db.ListLinkTblEntry(l) != 0) {
        EXT_TRACE("%s The Link Table is empty");
        replyDirect(c, 0, {});
        return;
    }
    // As with the device table, hw.length is a number of records, so each entry uses up one unit
    // of it.
    capEntries(l, 1, "ExtServer::dumpLinkTable");
    std::vector<extproto::LinkRecord> recs;
    for (const LinkTblEntry& e : l) {
        extproto::LinkRecord r;
        r.lnk_id = e.lnk_id.loc_id;
        r.port = e.lnk_id.port;
        r.neighbor_id = e.neighbor_id.loc_id;
        r.neighbor_port = e.neighbor_id.port;
        r.riser = e.riser_type;
        r.status = uint32_t(e.status);
        r.link_errbits = e.link_reporting_mask;
        recs.push_back(r);
    }
    std::vector<uint8_t> body;
    extproto::putRecords(body, recs);
    replyDirect(c, uint16_t(recs.size()), body);
}

// Joins two sources: the networks on record and the boards found by counting chips. The empty
// answer is sent only when both give nothing.
void ExtServer::dumpNetworkTable(ConnectionRecord& c)
{
    // Node switch boards the database knows but no network counts yet are
    // reported as network 0: eight chip entries per board.
    unsigned boards = 0;
    std::list<DeviceTblEntry> devs;
    if (db.ListDeviceTblEntry(devs) == 0) {
        unsigned chips = 0;
        for (const DeviceTblEntry& e : devs)
            if (e.loc_id.type == NSB) ++chips;
        // Whole boards only: 20 chip entries of type NSB make 2 boards, and the 4 left over are
        // not reported.
        boards = chips / 8;
    }
    std::list<NetworkTblEntry> nets;
    bool listed = db.ListNetworkTblEntry(nets) == 0;
    if (!listed && boards == 0) {
        EXT_TRACE("%s The network table is empty");
        replyDirect(c, 0, {});
        return;
    }
    // After a failed listing nothing in the list is used, and the record for network 0 goes out
    // alone.
    if (!listed) nets.clear();
    unsigned counted = 0;
    for (const NetworkTblEntry& n : nets) counted += n.logical.num_ISBs + n.logical.num_NSBs;
    std::vector<extproto::NetworkRecord> recs;
    for (const NetworkTblEntry& n : nets)
        recs.push_back({n.network_id, n.num_planes, n.plane_id, n.logical.num_ISBs,
                        n.logical.num_NSBs, n.logical.num_endpoints});
    // With 3 boards found and 1 counted, the extra record shows 2 boards and 32 endpoints, 16 for
    // each. The comparison also keeps the unsigned subtraction from going below 0.
    if (counted < boards) recs.push_back({0, 1, 0, 0, boards - counted, 16 * (boards - counted)});
    // hw.length counts bytes here, so the list is cut to whole records that fit in 65535. The
    // network 0 record stands last and would be the first to go.
    size_t most = 65535 / extproto::NetworkRecord::SIZE;
    if (recs.size() > most) recs.resize(most);
    std::vector<uint8_t> body;
    extproto::putRecords(body, recs);
    replyDirect(c, uint16_t(body.size()), body);
}

void ExtServer::dumpRouteTableStatus(ConnectionRecord& c)
{
    if (checkDBexists(c) != 0) {
        EXT_TRACE("%s INVALID frame or cage");
        return;
    }
    loc_id_t loc = c.x.hw.loc;
    db.DeviceChipExists(loc);   // with the type bits the database keeps
    std::list<RouteTblStatus> l;
    int r = db.getRouteDBStatus(loc, l);
    if (r != 0) {
        std::vector<uint8_t> body;
        extproto::putInt(body, r);
        replyDirect(c, 0, body);
        return;
    }
    // Each entry takes route_status::SIZE of the 65535 bytes hw.length can announce; the division
    // rounds down, so no record is sent in part.
    capEntries(l, extproto::route_status::SIZE, "ExtServer::dumpRouteTableStatus");
    EP_map map;
    std::vector<extproto::route_status> recs;
    for (const RouteTblStatus& e : l) {
        extproto::route_status s;
        // An endpoint the map does not know is sent with location 0.
        if (map.getLocid(e.epID, s.locid) != 0) s.locid = loc_id_t();
        s.epID = e.epID;
        s.scn = e.scn;
        s.status = int32_t(e.status);
        recs.push_back(s);
    }
    std::vector<uint8_t> body;
    extproto::putRecords(body, recs);
    replyDirect(c, uint16_t(body.size()), body);
}

// Lists what CecStates holds, one record per CEC with its frame, cage and level. An empty list
// gets a bare head with length 0.
void ExtServer::dumpUcodeLevel(ConnectionRecord& c)
{
    if (checkDBready(c) != 0) {
        EXT_TRACE("%s device db is not READY");
        return;
    }
    std::list<ucodeInfo> levels;
    CecStates().listUcodeLevel(levels);
    if (levels.empty()) {
        EXT_TRACE("%s the lise is empty for CEC at IPL ready state");
        replyDirect(c, 0, {});
        return;
    }
    std::vector<extproto::UcodeLevelRecord> recs;
    for (const ucodeInfo& u : levels) {
        extproto::UcodeLevelRecord r;
        r.frame = u.frame;
        r.cage = u.cage;
        r.level = u.timestamp;
        recs.push_back(r);
    }
    std::vector<uint8_t> body;
    extproto::putRecords(body, recs);
    replyDirect(c, uint16_t(body.size()), body);
}
