#ifndef LEDCMD_H
#define LEDCMD_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include "HwWire.h"

// The LED commands of a switch board's DCA: system-attention and identify
// LEDs. Each operation sends one DCA LED request, through the frame's BPA
// (`port` is the BPA's vport, `cage` the DCA's cage), to the hardware
// server on lumo::palundPort() of the local host, waits for its reply,
// prints one result line "<return code>:<return data from DCA>" on the
// output stream and returns the return code:
//   0   the DCA did the command;
//   >0  the DCA's or the BPA's non-zero status;
//   -1  no exchange (no hardware server, a failed send or read, no reply
//       within the reply limit, an error reply or a malformed reply).
// The data after the colon: nothing for the "supported" queries, the LED
// location codes for the lists, the LED state (0 off, 1 on) for the state
// commands. One connection per operation; not thread-safe.
class LedCmd {
public:
    // Reply limit: the lifetime of a DCA request.
    explicit LedCmd(std::ostream& out = std::cout,
                    std::chrono::milliseconds replyLimit = std::chrono::seconds(20));

    int IsSystemAttentionSupported(unsigned long port, int cage);
    int GetSystemAttentionList(unsigned long port, int cage);
    int SetSystemAttentionState(unsigned long port, int cage, int state);
    int GetSystemAttentionState(unsigned long port, int cage);
    int IsIdentifySupported(unsigned long port, int cage);
    int GetIdentifyList(unsigned long port, int cage, int ring);
    int SetIdentifyState(unsigned long port, int cage, const std::string& loc_code, int state);
    int GetIdentifyState(unsigned long port, int cage, const std::string& loc_code);

    // What a reply carries after its status.
    enum class Data { None, Text, State };
    // The result of one reply (already matched to its request): the return
    // code, with the data text in `text`, or -1 with the reason in `why`.
    static int decodeReply(const HW_HDR& r, const uint8_t* body, std::size_t len, Data data,
                           std::string& text, const char*& why);

private:
    int run(unsigned long port, int cage, int msgtype, int minor, int ring, int state,
            const std::string* locCode, Data data);

    std::ostream& out;
    std::chrono::milliseconds replyLimit;
    unsigned int seq = 0;
};

#endif
