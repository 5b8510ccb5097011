#ifndef HWSERVRCOMM_H
#define HWSERVRCOMM_H

// The hardware-server client of the frame tools (stand-in, see README.md).
//
// One object holds one TCP connection to the hardware server of this host
// and one reply buffer. Every call sends one request and waits for its
// reply (matched by the correlator's sequence number; events and other
// packets are skipped). The reply stays in the object until deletePayload()
// or the next call; `payload` and `payload_length` describe it.
//
// Reply buffer model: after a pass-through command `payload` points at the
// BPC's data and `payload_length` is the whole reply the BPC sent, status
// and sequence bytes included, so the data are the first payload_length - 2
// bytes; the two bytes after the data are zero and belong to the buffer.
// After a hardware-server query `payload` is the query's answer and
// `payload_length` its length.
//
// Return codes through *rc: 0, the BPC's status byte (1 to 0xff), or one of
// the HSC_ codes below, all above 0x100 so that no caller takes them for a
// BPC status. Single-threaded: one caller at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HwWire.h"

// Library failures.
constexpr int HSC_NOT_CONNECTED = 0x101;   // the connection is gone
constexpr int HSC_SEND_FAILED = 0x102;
constexpr int HSC_RECV_FAILED = 0x103;     // closed or broken while waiting
constexpr int HSC_TIMEOUT = 0x104;         // no reply in time
constexpr int HSC_FAILURE_REPLY = 0x105;   // the failure minor (r + 2)
constexpr int HSC_ERROR_REPLY = 0x106;     // an HS_ERROR packet
constexpr int HSC_BAD_REPLY = 0x107;       // a reply the library cannot read
constexpr int HSC_BAD_REQUEST = 0x108;     // a request that does not fit a packet
// Thrown by the constructor when the hardware server cannot be reached.
constexpr int HSC_CONNECT_FAILED = 0x110;

class HwServrComm {
public:
    // Connects to 127.0.0.1, port lumo::palundPort(). Throws HSC_CONNECT_FAILED.
    HwServrComm();
    // The same with another port and reply time-out (tests).
    HwServrComm(int port, int replyTimeoutMs);
    ~HwServrComm();
    HwServrComm(const HwServrComm&) = delete;
    HwServrComm& operator=(const HwServrComm&) = delete;

    // The BPA vports, 4 bytes each, little-endian.
    unsigned char* retriveBpaList(int* rc);
    // Sends `len` command bytes to the BPC behind `vport`; `cage` 0xff for
    // the BPA itself. `flag` is accepted and not used.
    unsigned char* retriveBpaPassThruCmd(int* rc, unsigned long vport, unsigned char cage, bool flag,
                                         unsigned char* data, unsigned short len);
    // A hardware-server query of minor `req`, answered with `resp`, failed
    // with `fail`.
    unsigned char* retriveHSQuery(int* rc, unsigned char req, unsigned char resp, unsigned char fail,
                                  void* data, unsigned short len);
    void deletePayload();

    unsigned char* payload = nullptr;
    unsigned short payload_length = 0;

    // Decodes reply `h` with `n` payload bytes `p` into `buf`, `payload` and
    // `length` by the model above. `passThru` selects the pass-through view;
    // `resp` and `fail` are the minors that answer the request. Returns 0,
    // the BPC status or an HSC_ code; on an HSC_ code `payload` is null.
    static int decodeReply(const HW_HDR& h, const uint8_t* p, size_t n, bool passThru, uint8_t resp,
                           uint8_t fail, std::vector<uint8_t>& buf, unsigned char*& payload,
                           unsigned short& length);

private:
    unsigned char* exchange(int* rc, HW_HDR hdr, const void* data, size_t len, bool passThru,
                            uint8_t resp, uint8_t fail);
    bool readExact(uint8_t* p, size_t n, int& rc);

    int fd = -1;
    int timeoutMs = 60000;
    uint32_t nextSeq = 1;
    std::vector<uint8_t> buf;
};

#endif
