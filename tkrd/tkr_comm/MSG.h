#ifndef MSG_H
#define MSG_H

// The message model: the base class of everything that travels through the
// queues, the family bases with their payload envelopes, and the factory.
//
// Bad input: every message owns a full 4096-byte payload area (the largest
// packet the hardware server may send), and the family envelopes (BPA 258,
// DCA 131, CSP 264 bytes, ...) are views on the start of that area. A reply
// longer than its envelope therefore lands in the message's own payload and
// can never overwrite a subclass's fields, which live outside it. Every count
// or length that comes from a peer is bounded by the buffer it fills and by
// the packet's own hw.length; a decoder that finds its data inconsistent sets
// returncode MSG_CONSTRUCT_ERR (9) and leaves its fields as they were.
//
// Ownership: messages live on the heap (the message pool); whoever takes one
// from a queue and does not pass it on deletes it through the virtual
// destructor. A message belongs to one thread at a time; nothing here locks
// but the pool.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "HwWire.h"
#include "MsgTypes.h"

class MSG : public XFER_HEAD {
public:
    static constexpr size_t PAYLOAD_SIZE = HS_MAX_PAYLOAD;

    // msgstart 0x12345678, clientfd -1, busytry 3, hw start marker,
    // everything else (the payload included) 0.
    MSG();
    virtual ~MSG();
    // Every message class is allocated through the message pool
    // (MsgPool.h); delete passes the size of the object's own class.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    // Turns a received reply or event into its fields; MSG has none.
    virtual void Decode();
    virtual void dump(std::ostream& os) const;

    int GetRet() const { return returncode; }
    // Name of hw.msgtype (entry 0 for values above 250) and the suffix of
    // hw.id (entry 9 for ids above 8).
    const std::string& msgtypestr() const { return typeText(hw.msgtype); }
    const std::string& msgqidstr() const { return qidText(hw.id); }
    static const std::string& typeText(unsigned msgtype);
    static const std::string& qidText(unsigned id);
    // Bit position, counted from the most significant bit, of adapter chip
    // 0-7 in the adapter masks of the service processor: 2, 3, 6, 7, 8, 9,
    // 12, 13; 0 for any other chip.
    static unsigned int ChipToDev(unsigned int chip);

    // Payload byte 0 is the byte after the header on the wire.
    alignas(8) uint8_t payload[PAYLOAD_SIZE];

    // Set by the maker of a message whose whole state is its header, its
    // payload and its ParkWord (a received event, a table write and then its
    // reply): NewMSG(hw.msgtype), those and Remade(word) make it again, so a
    // long queue may keep only them while it waits (MSGQ). Cleared before
    // Decode, which gives a message fields of its own.
    bool remakeable = false;
    // The one field beside header and payload that such a message keeps
    // (none: 0); Remade gives it to the message made again.
    virtual uint32_t ParkWord() const;
    virtual void Remade(uint32_t word);

protected:
    // The envelope view of a family on the start of the payload.
    template <class T>
    T& envelope()
    {
        static_assert(alignof(T) == 1 && sizeof(T) <= PAYLOAD_SIZE, "byte envelope");
        return *reinterpret_cast<T*>(payload);
    }
    // End of the payload bytes the last reply filled: hw.length, never past
    // the payload. Decoders read below it (DCA_MSG shifts it by the 0x71).
    size_t replyEnd() const { return hw.length < PAYLOAD_SIZE ? hw.length : PAYLOAD_SIZE; }
    // The zero-terminated text at `offset`, cut at `end` when the peer sent
    // no terminator.
    std::string textAt(size_t offset, size_t end) const;
    // dumpfields over the payload from `offset`, bounded by the payload.
    void fieldsAt(std::ostream& os, size_t offset, const char* format,
                  const char* const names[]) const;
    // The family status line: text, " : ---...---" and a newline.
    static void statusLine(std::ostream& os, const std::string& text);
};

// Envelopes. Byte layouts only (every member is a byte or a byte array), so
// the offsets below are the payload offsets whatever the host. Multi-byte
// numbers inside them are big-endian on the wire; read them with wire::get*be,
// or with wire::host* where a Decode has turned them to host order in place.

struct HW_PKT {
    uint8_t payload[4096];
};

struct EXT_PKT {
    uint8_t payload[1448];
};

struct BPA_PKT {
    uint8_t cmd;     // request: the command; reply: the status (0 success)
    uint8_t seq;
    uint8_t b[256];
};

struct DCA_PKT {
    uint8_t cmd;     // 0x71, the BPA command that carries a DCA command
    uint8_t bpaseq;
    uint8_t cageid;
    uint8_t srcid;
    uint8_t seqnum;
    uint8_t major;
    uint8_t minor;
    uint8_t ring;
    uint8_t chipmask;
    uint8_t wordcnt;
    uint8_t regcnt;
    uint8_t status[4];
    uint8_t b[116];  // also 58 16-bit or 29 32-bit words, big-endian
};

struct DCA_ASYNC {
    uint8_t type;
    uint8_t cage;
    uint8_t framemsb;
    uint8_t framelsb;
    uint8_t seqno[2];  // host order after Decode
    uint8_t tod[8];
    uint8_t b[114];
};

struct BPA_ATTN {
    uint8_t asyncseq;
    uint8_t framemsb;
    uint8_t framelsb;
    uint8_t mask1;
    uint8_t mask2;
    uint8_t src[5];  // cage, code, log id, error, (unused)
    uint8_t b[64];   // b[0] cage, b[1] status
};

struct CSP_PKT {
    uint8_t funcid;  // 0x80
    uint8_t nodeid;
    uint8_t pad1;
    uint8_t pad2;
    uint8_t status;  // reply status, 0 in a request
    uint8_t command;
    uint8_t resouce;
    uint8_t opcode;
    uint8_t b[256];
};

struct CSP2_PKT {
    uint8_t funcid;
    uint8_t nodeid;
    uint8_t pad1;
    uint8_t pad2;
    uint8_t status;
    uint8_t command;
    uint8_t resouce;
    uint8_t opcode;
    uint8_t b[1400];
};

struct CSP_ATTN {
    uint8_t funcid;
    uint8_t nodeid;
    uint8_t pad1;
    uint8_t pad2;
    uint8_t status;
    uint8_t type;
    uint8_t pad3;
    uint8_t pad4;
    uint8_t seqnum[2];   // host order after Decode, as are the words below
    uint8_t event;
    uint8_t alert;
    uint8_t selectmode;
    uint8_t datasize;
    uint8_t cspinfo;
    uint8_t pad5;
    uint8_t smaid[4];
    uint8_t prdchip[4];
    uint8_t prdsig[4];
    uint8_t fileid[4];
    uint8_t tod[8];
    uint8_t b[4];
};

static_assert(sizeof(HW_PKT) == 4096 && sizeof(EXT_PKT) == 1448, "envelope sizes");
static_assert(sizeof(BPA_PKT) == 258 && sizeof(DCA_PKT) == 131 && sizeof(DCA_ASYNC) == 128,
              "envelope sizes");
static_assert(sizeof(BPA_ATTN) == 74 && sizeof(CSP_PKT) == 264 && sizeof(CSP2_PKT) == 1408 &&
                  sizeof(CSP_ATTN) == 44,
              "envelope sizes");
static_assert(offsetof(DCA_PKT, status) == 11 && offsetof(DCA_PKT, b) == 15, "DCA offsets");
static_assert(offsetof(DCA_ASYNC, seqno) == 4 && offsetof(DCA_ASYNC, b) == 14, "DCA async offsets");
static_assert(offsetof(BPA_ATTN, src) == 5 && offsetof(BPA_ATTN, b) == 10, "BPA attn offsets");
static_assert(offsetof(CSP_PKT, status) == 4 && offsetof(CSP_PKT, b) == 8, "CSP offsets");
static_assert(offsetof(CSP_ATTN, seqnum) == 8 && offsetof(CSP_ATTN, alert) == 11 &&
                  offsetof(CSP_ATTN, smaid) == 16 && offsetof(CSP_ATTN, tod) == 32 &&
                  offsetof(CSP_ATTN, b) == 40,
              "CSP attn offsets");

// The family bases. Each envelope member is a view on the message's own
// payload; copies rebind it to their own payload.
#define LUMO_MSG_FAMILY_COPY(cls)                      \
    cls(const cls& o) : MSG(o) {}                      \
    cls& operator=(const cls& o)                       \
    {                                                  \
        MSG::operator=(o);                             \
        return *this;                                  \
    }

// Hardware-server requests, replies, notifications and raw packets.
class HW_MSG : public MSG {
public:
    HW_MSG();
    LUMO_MSG_FAMILY_COPY(HW_MSG)
    ~HW_MSG() override;
    HW_PKT& hs = envelope<HW_PKT>();
};

// External command protocol requests and replies.
class EXT_MSG : public MSG {
public:
    EXT_MSG();
    LUMO_MSG_FAMILY_COPY(EXT_MSG)
    ~EXT_MSG() override;
    EXT_PKT& ext = envelope<EXT_PKT>();
};

// Power-controller commands; Decode: status byte 0 not 0 gives rc 6.
class BPA_MSG : public MSG {
public:
    BPA_MSG();
    LUMO_MSG_FAMILY_COPY(BPA_MSG)
    ~BPA_MSG() override;
    void Decode() override;
    void dump(std::ostream& os) const override;
    BPA_PKT& bpa = envelope<BPA_PKT>();
};

// Switch-frame-controller commands through the frame's power controller;
// Decode: status bytes 12-14 not all 0 give rc 8 (byte 11 is not looked at).
class DCA_MSG : public MSG {
public:
    DCA_MSG();
    LUMO_MSG_FAMILY_COPY(DCA_MSG)
    ~DCA_MSG() override;
    void Decode() override;
    void dump(std::ostream& os) const override;
    DCA_PKT& dca = envelope<DCA_PKT>();

protected:
    // A DCA reply sits one byte in, behind the 0x71 the transport restores.
    size_t replyEnd() const
    {
        return size_t(hw.length) + 1 < PAYLOAD_SIZE ? size_t(hw.length) + 1 : PAYLOAD_SIZE;
    }
};

// Service-processor commands; Decode: status byte 4 not 0 gives rc 7.
class CSP_MSG : public MSG {
public:
    CSP_MSG();
    LUMO_MSG_FAMILY_COPY(CSP_MSG)
    ~CSP_MSG() override;
    void Decode() override;
    void dump(std::ostream& os) const override;
    CSP_PKT& csp = envelope<CSP_PKT>();
};

// Service-processor commands with up to 1400 data bytes.
class CSP2_MSG : public MSG {
public:
    CSP2_MSG();
    LUMO_MSG_FAMILY_COPY(CSP2_MSG)
    ~CSP2_MSG() override;
    void Decode() override;
    void dump(std::ostream& os) const override;
    CSP2_PKT& csp = envelope<CSP2_PKT>();
};

// Switch-frame-controller events (the transport has stripped 0x7A and the
// BPA sequence byte); Decode turns seqno to host order.
class DCA_ASYNC_MSG : public MSG {
public:
    DCA_ASYNC_MSG();
    LUMO_MSG_FAMILY_COPY(DCA_ASYNC_MSG)
    ~DCA_ASYNC_MSG() override;
    void Decode() override;
    void dump(std::ostream& os) const override;
    DCA_ASYNC& attn = envelope<DCA_ASYNC>();
};

// The power controller's status event (0x7B and the sequence byte stripped).
class BPA_ASYNC_MSG : public MSG {
public:
    BPA_ASYNC_MSG();
    LUMO_MSG_FAMILY_COPY(BPA_ASYNC_MSG)
    ~BPA_ASYNC_MSG() override;
    void Decode() override;
    void dump(std::ostream& os) const override;
    BPA_ATTN& async = envelope<BPA_ATTN>();
};

// Service-processor events; Decode turns seqnum, smaid, prdchip, prdsig,
// fileid and tod to host order.
class CSP_ASYNC_MSG : public MSG {
public:
    CSP_ASYNC_MSG();
    LUMO_MSG_FAMILY_COPY(CSP_ASYNC_MSG)
    ~CSP_ASYNC_MSG() override;
    void Decode() override;
    void dump(std::ostream& os) const override;
    CSP_ATTN& attn = envelope<CSP_ATTN>();
};

#undef LUMO_MSG_FAMILY_COPY

// A new heap object of the class that carries `type` (hw.msgtype set), or
// null for a type that has none. The caller owns it.
MSG* NewMSG(unsigned char type);

// An 8-byte scratch value and byte-order reversal of 16-, 32- and 64-bit
// numbers. Each reversal writes the result back and returns it; the forms
// without an argument reverse the scratch value's own first 2, 4 or 8 bytes.
class membits {
public:
    uint8_t c[8] = {};

    uint64_t huge2(uint64_t& v);
    uint32_t int2(uint32_t& v);
    uint16_t ushort2(uint16_t& v);
    uint64_t huge2();
    uint32_t int2();
    uint16_t ushort2();
    static void swapc(uint8_t& a, uint8_t& b);
};

// Bits set in the low eight bits of `mask` (a chip mask).
int countbits(unsigned int mask);

#endif
