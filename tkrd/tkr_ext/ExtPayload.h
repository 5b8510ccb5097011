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

}  // namespace extpayload

#endif
