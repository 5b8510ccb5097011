#ifndef TAGSIFT_NETVPD_H
#define TAGSIFT_NETVPD_H

#include <cstdint>
#include <string>
#include <vector>

#include "VpdRecords.h"

// Data of the network VPD that the store does not hold: the consoles with
// the BPAs each reaches (from the hardware server and the frames' power
// controllers), and the switches of one network (from the daemon's device
// listing, "netpoke dump -d").

struct bpa_info_t {
    uint32_t vport = 0;
    mtms bpamtms;
};

struct kavu_info_t {
    uint8_t ip[4] = {0, 0, 0, 0};
    mtms kavumtms;
    std::vector<bpa_info_t> bpa;
};

// Filled once by getkavumtms, never cleared.
extern std::vector<kavu_info_t> kavu;

constexpr int SWITCH_LIST_SIZE = 2048;

// Asks the hardware server for the consoles, the BPAs each reaches and each
// console's MTMS, and each BPA's frame MTMS. 0; throws the int 3548 when the
// hardware server cannot be reached, 3549 when the power controllers cannot.
int getkavumtms();

// The distinct (frame, cage) pairs of the network's switch chips, in order
// of first appearance, into the two 2048-entry arrays (the rest 0). Throws
// TagsiftExit 4 when the listing cannot be started or fails.
int getSwitchList(int network, int* frames, int* cages);

// The parsing half of getSwitchList, for a listing already read.
void switchesFromListing(const std::string& listing, int network, int* frames, int* cages);

// The program that gives the device listing; tests point it elsewhere.
extern std::string netpokeProgram;

#endif
