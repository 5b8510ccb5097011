// Feeds arbitrary packets to the message decoders: a 30-byte header (its
// msgtype picks the class) and a payload, placed as the transport places a
// reply, then Decode, dump and a copy. No input may crash or read outside
// the message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "DCA_MSGs.h"
#include "MSG.h"
#include "MsgDump.h"
#include "TKR_Glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t head[HW_HDR::SIZE] = {};
    std::memcpy(head, data, size < sizeof head ? size : sizeof head);
    const uint8_t* body = size > sizeof head ? data + sizeof head : nullptr;
    size_t bodyLen = size > sizeof head ? size - sizeof head : 0;

    HW_HDR hw;
    hw.decode(head);
    // reserved1 chooses between this console's own request and another's.
    TKR_Glob::myip = (hw.reserved1 & 1) ? hw.ip : hw.ip + 1;

    std::unique_ptr<MSG> m(NewMSG(hw.msgtype));
    // The factory makes none for these two; the packet library builds them.
    if (hw.msgtype == DCA_SWJTAGMASK) m.reset(new SwJtagMask_MSG);
    if (hw.msgtype == DCA_READRISERI2C) m.reset(new RiserI2C_MSG);
    if (!m) m.reset(new HW_MSG);
    m->hw = hw;   // hw.length is left as the peer claims, whatever it is
    // DCA replies land one byte in, behind the 0x71 the transport restores.
    const bool dca = hw.msgtype >= 49 && hw.msgtype <= 77;
    size_t at = dca ? 1 : 0;
    if (dca) m->payload[0] = 0x71;
    size_t n = bodyLen < MSG::PAYLOAD_SIZE - at ? bodyLen : MSG::PAYLOAD_SIZE - at;
    if (n) std::memcpy(m->payload + at, body, n);

    // This console's JTAG requests carry the lists their builders made; give
    // them the shape the reply's mask and count claim.
    if (dca && TKR_Glob::isMyIp(hw.ip)) {
        const unsigned mask = m->payload[8], count = m->payload[10];
        std::vector<zrk_register_t>* lists = nullptr;
        if (auto* r = dynamic_cast<SwJtagRead_MSG*>(m.get())) lists = r->regvals;
        if (auto* k = dynamic_cast<SwJtagMask_MSG*>(m.get())) lists = k->regvals;
        for (unsigned chip = 0; lists != nullptr && chip < 8; ++chip)
            if (mask & (1u << chip))
                lists[chip].assign(count, zrk_register_t(0x94 + chip % 4, JTAG_UNREAD));
    }

    m->Decode();
    std::ostringstream os;
    m->dump(os);

    // The tail of the body, read as a field format over the payload.
    if (bodyLen > 0) {
        size_t f = bodyLen > 16 ? 16 : bodyLen;
        char format[17] = {};
        std::memcpy(format, body + bodyLen - f, f);
        static const char* const names[16] = {"a", "b", "c", "d", "e", "f", "g", "h",
                                              "i", "j", "k", "l", "m", "n", "o", "p"};
        size_t off = head[HW_HDR::OFF_USER2] % 64;
        dumpfields(os, m->payload + 4096 - 64 + off, format, names, 64 - off);
    }
    return 0;
}
