#ifndef ROUTE_DB_H
#define ROUTE_DB_H

#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "DeviceDB.h"

// The route manager's thin wrapper over one pair of device-database handles:
// each operation is one library call (two for the neighbour lookup) with the
// route manager's defaults, failures written to the route log. The route
// task keeps one for its life; the route computations may make their own.
// The library locks its own tables; the wrapper holds no state but the
// handles, a call counter and, while a WalkCache of it lives, the answers
// of the lookups route walks repeat. One thread per object.
class DBaccess {
public:
    DBaccess() = default;

    // While one lives, the neighbour, link-status and endpoint lookups (and
    // the plane look-ups of the neighbour fallback) answer each question
    // from the library once: the walks of one adapter's tables ask the same
    // few thousand questions tens of thousands of times. The answers are
    // those of the database when first asked; use it only around work that
    // takes the database as it stands (one adapter's tables). Scopes nest.
    class WalkCache {
    public:
        explicit WalkCache(DBaccess& d) : db(d) { ++db.cacheDepth; }
        ~WalkCache();
        WalkCache(const WalkCache&) = delete;
        WalkCache& operator=(const WalkCache&) = delete;

    private:
        DBaccess& db;
    };

    int getGoodSMAList(int net, std::list<loc_id_t>& SMA);          // 0 / -1
    int getSMAloc(unsigned short epID, loc_id_t& loc);              // 0 / -1
    int numNets();                                                  // always 1
    int numEndPoints(std::vector<int>& planeId);
    int numPlanes(int net);                                         // count, or < 0
    int routeDownloadStatus(loc_id_t loc, routeTblStatus routeStatus);
    int pathDownloadStatus(loc_id_t loc, routeTblStatus routeStatus);
    int setMLTValid(loc_id_t loc, MLTStatus value);
    // Endpoints of the plane of network 1; -1 on failure or none.
    int getTopology(unsigned int planeId);
    // 0 with the adapter's switch connection number and endpoint id; both
    // 0xFFFF and a negative result when it has none.
    int getEP(const loc_id_t& loc, unsigned short& scn, unsigned short& epId);
    // 0 with next (type 15 / port 15 when the far end has no network);
    // 4 or another library code when there is no neighbour. An adapter's
    // port 1 falls back to its pair partner (chip ^ 1, other plane when
    // the network has two).
    int getNeighbor(const loc_id_t& loc, unsigned loc_port, loc_id_t& next, unsigned& next_port);
    int getSwNum(const loc_id_t& loc, unsigned short& sn);
    int getEPmap(std::list<loc_id_t>& locID_list, std::list<ep_map_t>& EP_list);  // 0
    int getRtTblValid(int net, std::list<loc_id_t>& SMA);           // 0 / -1
    int listBadLinks(int net, std::list<lnk_id_t>& badLinks);       // 0 / -1
    // The link's status_t; 0 when the lookup failed.
    int getLinkStatus(const loc_id_t& loc, unsigned int port);
    // Chips of loc's CEC whose route table is valid, appended; the count.
    int getRouteValidperCec(const loc_id_t& loc, std::vector<unsigned int>& smas);
    // 0 when both lie on one switch board (network, plane, type, frame,
    // cage), else 1.
    int sameNSB(const loc_id_t& loc, const loc_id_t& next);

    DeviceDB DevDB;
    EP_map EP;
    // Library calls made through this object (benchmarks, tests); answers
    // from the walk cache are none.
    unsigned long long calls = 0;

private:
    struct Answer {
        uint64_t key = 0;  // 0: free
        int rc = 0;
        uint32_t a = 0, b = 0;
    };
    enum Question : uint64_t { NEIGHBOR = 1, STATUS = 2, ENDPOINT = 3, NETPLANE = 4, PLANES = 5 };
    static uint64_t question(Question q, uint32_t word, unsigned arg)
    {
        return (uint64_t(q) << 56) | (uint64_t(arg & 0xFFFFFF) << 32) | word;
    }
    // A location's 32 bits as they lie: a key, and a value put back whole.
    static uint32_t bits(const loc_id_t& l)
    {
        static_assert(sizeof(loc_id_t) == sizeof(uint32_t), "a location is one word");
        uint32_t w;
        std::memcpy(&w, &l, sizeof w);
        return w;
    }
    static loc_id_t fromBits(uint32_t w)
    {
        loc_id_t l;
        std::memcpy(static_cast<void*>(&l), &w, sizeof w);
        return l;
    }
    // The slot of `key`: its answer, or the free slot to fill.
    Answer& slot(uint64_t key)
    {
        const size_t mask = cache.size() - 1;
        size_t i = size_t((key * 0x9E3779B97F4A7C15ULL) >> 40) & mask;
        while (cache[i].key != 0 && cache[i].key != key) i = (i + 1) & mask;
        return cache[i];
    }
    // The answer to `key` when cached, else null; remember() fills it.
    const Answer* cached(uint64_t key)
    {
        if (cacheDepth == 0 || cache.empty()) return nullptr;
        const Answer& a = slot(key);
        return a.key == key ? &a : nullptr;
    }
    void remember(uint64_t key, int rc, uint32_t a, uint32_t b);
    int libNeighbor(const loc_id_t& loc, unsigned port, loc_id_t& next, unsigned& next_port);
    int libNetworkPlane(loc_id_t& loc);
    int cacheDepth = 0;
    size_t cacheUsed = 0;
    std::vector<Answer> cache;  // open addressing, a power of two long
};

// Type of a location that stands for no device.
constexpr unsigned NO_DEVICE_TYPE = 15;

#endif
