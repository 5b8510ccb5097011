#ifndef LUMO_FRAMEIMAGES_H
#define LUMO_FRAMEIMAGES_H

// Builders of DCF files and microcode images for the frame-tool tests,
// laid out for palsim's frame model (its register map is in
// sim/README.md, "Frame model").

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace frameimg {

using Bytes = std::vector<uint8_t>;

// palsim's FRU register map.
constexpr uint32_t CTRL = 0x0200, STAT = 0x0201, PRG_ADDR = 0x0204, THIS_LEVEL = 0x0208,
                   OTHER_LEVEL = 0x020a, SDES = 0x0210, SDES_SIZE = 8, SECTOR_BUFFER = 0x8000;

// A DCF record on palsim's register map.
inline std::string dcfRecord(unsigned type, const std::string& file, unsigned level, unsigned feprom)
{
    char b[256];
    snprintf(b, sizeof b,
             "%x %s %x %x  %x %x 10 %x 20 %x 40 %x  %x 1 %x %x %x 4 %x 8  %x %x %x 1 %x 2 %x 2\n", type,
             file.c_str(), level, feprom, SECTOR_BUFFER, CTRL, CTRL, CTRL, PRG_ADDR, CTRL, SDES, SDES_SIZE, CTRL,
             CTRL, THIS_LEVEL, OTHER_LEVEL, STAT, STAT, CTRL);
    return b;
}

inline void put16le(uint8_t* p, unsigned v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A packet image of `sectors` sectors of `sectorBytes` each, at FEPROM
// addresses 0, sectorBytes, ... The first two data bytes of the first
// sector are the level (little-endian), where palsim's FRU reads the level
// of what it was programmed with.
inline Bytes packetImage(unsigned level, int sectors, size_t sectorBytes)
{
    Bytes out;
    for (int s = 0; s < sectors; ++s) {
        size_t done = 0;
        int pkt = 0;
        while (done < sectorBytes) {
            uint8_t p[1024] = {};
            size_t off = 0;
            if (pkt == 0) {
                p[0] = s == 0 ? 1 : 2;
                p[1] = uint8_t(s);
                put32le(p + 2, uint32_t(s * sectorBytes));
                put16le(p + 6, s == 0 ? level : 0);
                off = 8;
            }
            size_t n = std::min(sectorBytes - done, 1024 - off - 8);
            bool last = done + n == sectorBytes;
            p[off] = last ? (s == sectors - 1 ? 18 : 17) : 16;
            p[off + 1] = uint8_t(pkt);
            put32le(p + off + 2, uint32_t(done));
            put16le(p + off + 6, unsigned(n));
            for (size_t i = 0; i < n; ++i) p[off + 8 + i] = uint8_t(s * 31 + done + i);
            if (s == 0 && done == 0) put16le(p + off + 8, level);
            out.insert(out.end(), p, p + 1024);
            done += n;
            ++pkt;
        }
    }
    return out;
}

// A 32768-byte DSP image of FRU type `type`: the header record (its length
// byte is the type), `extra` data records of 16 bytes, then a swap record
// with swap time `swapMs`.
inline Bytes dspImage(unsigned type, unsigned level, int extra = 2, unsigned swapMs = 100)
{
    Bytes img(32768, 0);
    size_t o = 0;
    img[0] = uint8_t(type);
    o = size_t(type) + 3;
    for (int i = 0; i < extra; ++i) {
        img[o] = 16;
        for (int k = 0; k < 16; ++k) img[o + 3 + size_t(k)] = uint8_t(i + k);
        o += 19;
    }
    img[o] = 0;
    put16le(&img[o + 1], swapMs);
    o += 4;
    put16le(&img[1], unsigned(o));         // byte count
    put16le(&img[3], unsigned(extra + 2)); // record count
    put16le(&img[5], level);
    return img;
}

}  // namespace frameimg

#endif
