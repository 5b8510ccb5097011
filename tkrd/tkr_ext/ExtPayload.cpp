/*
 * Turns the raw bytes of a request's payload into strings, frame and cage pairs, or a statistics
 * request. The text parts are first copied into a std::string that ends at the given length or at
 * the first zero byte, and are then split at their separators. The two parsers reset their outputs
 * before they look at the input, so a caller never sees values of an earlier request.
 */
#include "ExtPayload.h"

#include <algorithm>

#include "CspUcodeUpdate.h"

namespace extpayload {

namespace {

// The payload's text: at most `most` bytes of `length`, up to a zero byte.
std::string text(const uint8_t* payload, size_t length, size_t most)
{
    size_t n = std::min(length, most);
    const uint8_t* end = std::find(payload, payload + n, uint8_t(0));
    return std::string(payload, end);
}

// A decimal number of at most four digits within [0, most].
bool number(const std::string& s, int most, int& v)
{
    // Four digits keep v at 9999 or less, so the sum below cannot overflow. Leading zeros count as
    // digits: "0012" is 12, but "00012" is refused.
    if (s.empty() || s.size() > 4) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v <= most;
}

}  // namespace

std::string ledLocationCode(const uint8_t* payload, size_t length)
{
    std::string code = text(payload, length, LED_CODE_LEN);
    if (code == "DRAWER") return "";
    if (code.empty() || code[0] != 'U') return code;
    // "U12.3-C4-P1-E2" gives "P1-E2": the '-' before 'C' does not match, the next one does. A code
    // without such a '-' is returned whole.
    for (size_t i = 0; i + 1 < code.size(); ++i)
        if (code[i] == '-' && (code[i + 1] == 'P' || code[i + 1] == 'E')) return code.substr(i + 1);
    return code;
}

bool parseUcodeChange(const uint8_t* payload, size_t length, std::vector<FrameCage>& pairs,
                      std::string& level)
{
    pairs.clear();
    level.clear();
    std::string t = text(payload, length, length);
    size_t bar = t.find('|');
    if (bar == std::string::npos) return false;
    size_t end = t.find('|', bar + 1);
    // The second '|' must be the last character, so both "1,2|lvl" and "1,2|lvl|x" are refused.
    if (end == std::string::npos || end + 1 != t.size()) return false;
    std::string list = t.substr(0, bar);
    std::string lvl = t.substr(bar + 1, end - bar - 1);
    if (lvl.size() > MAX_LEVEL || !UcodeUpdate::validLevel(lvl)) return false;
    std::vector<int> nums;
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string field = list.substr(at, comma == std::string::npos ? std::string::npos
                                                                        : comma - at);
        int v = 0;
        // An even count so far means that a frame comes next, an odd one a cage. The empty field
        // of "1,,2" or of a trailing comma fails here too.
        if (!number(field, nums.size() % 2 == 0 ? MAX_FRAME : MAX_CAGE, v)) return false;
        nums.push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (nums.size() % 2 != 0) return false;
    // Filled only after the last check, so a refused payload leaves both outputs empty.
    for (size_t i = 0; i < nums.size(); i += 2) pairs.push_back({nums[i], nums[i + 1]});
    level = lvl;
    return true;
}

bool parseStatsRequest(const uint8_t* payload, size_t length, StatsRequest& r)
{
    r = StatsRequest();
    if (length < STATS_NUMBERS + 1) return false;
    int32_t* nums[] = {&r.frame, &r.cage,     &r.lane,     &r.type, &r.start,
                       &r.stop,  &r.interval, &r.filesize, &r.reset};
    for (size_t i = 0; i < 9; ++i) {
        const uint8_t* p = payload + 4 * i;
        *nums[i] = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
    std::string t = text(payload + STATS_NUMBERS + 1, length - STATS_NUMBERS - 1, length);
    size_t bar = t.find('|');
    // Without a '|', bar is npos and the whole text becomes the command.
    r.command = t.substr(0, bar);
    if (bar == std::string::npos) return true;
    size_t at = bar + 1;
    size_t next = t.find('|', at);
    if (next == std::string::npos) return true;
    r.fname = t.substr(at, next - at);
    at = next + 1;
    // For "get|a||b|" the file name is "a", the empty field is skipped and the directory is "b".
    while (at < t.size()) {
        next = t.find('|', at);
        std::string field = t.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) break;   // a field is closed by its '|'
        if (!field.empty()) {
            r.dir = field;
            break;
        }
        at = next + 1;
    }
    return true;
}

bool plainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace extpayload
