#ifndef RT_WORD_H
#define RT_WORD_H

#include <cstdint>

// A source route: 16 nibbles, nibble 0 in bits 63-60 and nibble 15 in bits
// 3-0. Nibble 0 is 0; nibble k >= 1 is the output port at the k-th switch
// chip of the way; the nibble after the last hop holds 0xF. hop_count is the
// index of the nibble holding the port towards the destination adapter (0 in
// the words of the route-group catalogue). A plain value, copied freely.
struct RouteWord {
    uint64_t route = 0;
    int hop_count = 0;

    // nibble 0-15; other nibbles are left alone.
    void setRouteNibble(int nibble, unsigned value);
    unsigned getRouteNibble(int nibble) const;
    static unsigned nibbleOf(uint64_t route, int nibble) { return unsigned(route >> (60 - 4 * nibble)) & 0xF; }
};

// The route that leaves no hop: nibble 1 is the terminator.
constexpr uint64_t NO_HOP_ROUTE = 0x0F00000000000000ULL;

// Endpoint numbering within one plane of N = 16 x topology endpoints.
struct EpPos {
    int board, quad, chip, port;
    explicit EpPos(int e) : board(e / 16), quad(e / 64), chip((e % 16) / 4 + 4), port(e % 4) {}
};

#endif
