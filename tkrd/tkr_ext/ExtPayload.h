#ifndef EXTPAYLOAD_H
#define EXTPAYLOAD_H

// Decoders of the payloads that forwarded requests carry. Every input is a
// client's: lengths are bounded by the request's own hw.length and by the
// field, nothing is trusted further. No state; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace extpayload {

// Characters of a LED location code the client sends (55, 56).
constexpr size_t LED_CODE_LEN = 30;
// The longest microcode level taken: it becomes part of an image path.
constexpr size_t MAX_LEVEL = 64;
// Frames take 12 bits of a location, cages 8.
constexpr int MAX_FRAME = 0xFFF, MAX_CAGE = 0xFF;

// The location code of a LED request as the DCA takes it: the text of the
// first min(length, 30) payload bytes up to a zero byte; "DRAWER" becomes
// the empty code; a code beginning with 'U' loses everything up to and
// including its first '-' that is followed by 'P' or 'E'.
std::string ledLocationCode(const uint8_t* payload, size_t length);

struct FrameCage {
    int frame;
    int cage;
};

// A microcode change: "f,c[,f,c...]|level|". True with the pairs and the
// level when every number is decimal and in range, the pairs complete, and
// the level is 1 to MAX_LEVEL of [A-Za-z0-9._-] and not "..".
bool parseUcodeChange(const uint8_t* payload, size_t length, std::vector<FrameCage>& pairs,
                      std::string& level);

// A switch statistics request: nine big-endian signed numbers, a
// separator byte, then "command|file||directory|".
struct StatsRequest {
    int32_t frame = 0, cage = 0, lane = 0, type = 0, start = 0, stop = 0, interval = 0,
            filesize = 0, reset = 0;
    std::string command, fname, dir;
};
constexpr size_t STATS_NUMBERS = 36;

// False when the payload is shorter than its numbers and separator. The
// command runs to the first '|' after offset 37; the file name is the next
// field; the directory the next non-empty field after it. A text without
// them leaves them empty.
bool parseStatsRequest(const uint8_t* payload, size_t length, StatsRequest& r);
// A file name that stays in its directory: not empty, no '/', not "." or
// "..".
bool plainFileName(const std::string& name);

}  // namespace extpayload

#endif
