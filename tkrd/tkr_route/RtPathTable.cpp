/*
 * Packs and edits 64-bit path words, keeps one table of them per adapter beside a table of
 * valid-route masks, and grades a linked list of bad link ends by fabric level. PathTable stores
 * raw words and borrows PathWord to build or change them, so the bit layout lives in PathWord
 * alone. An adapter's adapt_id must be set before setPathTable, which writes it into each word;
 * modifyPath then narrows single entries.
 */
#include "RtPathTable.h"

#include "RouteLog.h"

uint64_t PathWord::make(int src, int dest, unsigned control)
{
    // Each field is masked before its shift, so an oversized value wraps instead of spilling into
    // its neighbour. Source 5, destination 18 and control 0x2F give 0x2F00051012000000.
    return (uint64_t(control & 0xFF) << 56) | (uint64_t(unsigned(src) & 0xFFFF) << 40) | (1ULL << 36) |
           (uint64_t(unsigned(dest) & 0xFFF) << 24);
}

void PathWord::setPathWord(int src, int dest) { path = make(src, dest); }

void PathWord::modifyPathWord(unsigned short pref)
{
    // Only the low half of the control byte changes: 0x2F with pref 5 becomes 0x25.
    path = (path & ~(0xFULL << 56)) | (uint64_t(pref & 0xF) << 56);
}

PathTable::PathTable(Topology_t t) : num_endpoints(16 * int(t)), topology(t), path_table_entry{} {}

void PathTable::setPathTable()
{
    // Fills the whole array, not just num_endpoints entries. Changing adapt_id later leaves the
    // old source in the words.
    for (int d = 0; d < MAX_EPS; ++d) path_table_entry[d] = PathWord::make(adapt_id, d);
}

void PathTable::modifyPath(int dest_id, unsigned short pref)
{
    if (dest_id < 0 || dest_id >= MAX_EPS) return;
    PathWord w{path_table_entry[dest_id]};
    w.modifyPathWord(pref);
    path_table_entry[dest_id] = w.path;
    rtLog().Trace("  dest=%4d - Path=0x%16.16llx", RT_L4, dest_id, w.path);
}

uint64_t PathTable::getPath(int dest_id) const
{
    // A result of 0 cannot be mistaken for a built word, because make sets bit 36 in all of them.
    return dest_id < 0 || dest_id >= MAX_EPS ? 0 : path_table_entry[dest_id];
}

uint64_t PathTable::getPathDelta(int src_id, int dest_id, int option)
{
    static const struct {
        unsigned control;
        const char* text;
    } kOptions[10] = {
        {0x2F, "getPathDelta - Delta pathword. 0x2F"}, {0x24, "getPathDelta - Delta pathword. 0x24"},
        {0x00, "getPathDelta - Delta pathword. 0x00"}, {0x28, "getPathDelta - Delta pathword. 0x28"},
        {0x2E, "getPathDelta - Delta pathword. 0x2E"}, {0x22, "getPathDelta - Delta pathword. 0x22"},
        {0x21, "getPathDelta - Delta pathword. 0x21"}, {0x27, "getPathDelta - Delta pathword. 0x27"},
        {0x26, "getPathDelta - Delta pathword. 0x26"},
    };
    // An option outside 1-8 falls back to entry 0, the default control byte 0x2F.
    int k = option >= 1 && option <= 8 ? option : 0;
    rtLog().Trace(kOptions[k].text, RT_L3);
    return PathWord::make(src_id, dest_id, kOptions[k].control);
}

// Each destination starts at 15, all four routes valid, until setStatus says otherwise.
RouteStatus::RouteStatus(int src, int eps) : src_id(src), status(size_t(eps > 0 ? eps : 0), 15) {}

void RouteStatus::setStatus(int dest_id, unsigned short st)
{
    if (dest_id >= 0 && size_t(dest_id) < status.size()) status[size_t(dest_id)] = st;
}

unsigned short RouteStatus::getStatus(int dest_id) const
{
    return dest_id >= 0 && size_t(dest_id) < status.size() ? status[size_t(dest_id)] : 0;
}

BadLinks::~BadLinks()
{
    // Iteratively, so that a long list cannot exhaust the stack.
    BadLinks* n = next;
    next = nullptr;
    while (n) {
        BadLinks* after = n->next;
        // Unlinking first leaves the node's own destructor no tail to walk; otherwise it would
        // free nodes this loop still visits.
        n->next = nullptr;
        delete n;
        n = after;
    }
}

void BadLinks::addBadLink(BadLinks*, int net, unsigned pl, unsigned short swnum, unsigned lc, unsigned lp,
                          unsigned typ)
{
    network = net;
    plane = pl;
    board = swnum;
    chip = lc;
    port = lp;
    type = dev_type_t(typ);
    // Drops the link without deleting what follows, so fill a node before chaining others behind
    // it.
    next = nullptr;
}

int linkLevel(unsigned type, unsigned chip, unsigned port)
{
    switch (type) {
    case SMA: return 0;
    case NSB:
        // On chips 4 and up, ports 0-3 face adapters; on chips 0-3 the same ports leave the board.
        // Chip 5 port 2 is level 0, chip 1 port 2 is level 2.
        if (chip >= 4) return port >= 4 ? 1 : 0;
        return port < 4 ? 2 : 1;
    case ISB: return port < 4 ? 2 : 3;
    default: return -1;
    }
}

void BadLinks::setBadLinkLevel()
{
    rtLog().Trace("bad link #  network  plane  board  chip  port  level  type ", RT_L2);
    int n = 1;
    // The number advances past invalid nodes too, so traced numbers match list positions.
    for (BadLinks* b = this; b; b = b->next, ++n) {
        int lv = linkLevel(b->type, b->chip, b->port);
        if (lv < 0) {
            rtLog().Trace("setBadLinkLevel - Invalid link type: ", RT_L1);
            continue;
        }
        b->level = unsigned(lv);
        if (b->level != 0)
            rtLog().Trace("     %d         %d       %d      %d     %d     %d      %d      %d", RT_L2, n, b->network,
                          b->plane, b->board, b->chip, b->port, b->level, int(b->type));
    }
}
