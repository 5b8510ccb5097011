/*
 * Converts two service-processor tables between raw bytes and structs. Words pass through the
 * little-endian helpers at fixed offsets, so host byte order and struct padding play no part. The
 * scratchpad's whole-table functions walk eight entries through the single-entry ones, whose
 * offsets mirror each other and must change together.
 */
#include "CspTables.h"

#include "HwWire.h"

bool MP_Flags::decode(const uint8_t* in, size_t n, MP_Flags& out)
{
    if (in == nullptr || n < SIZE) return false;
    MP_Flags f;
    f.FlagLIDvalid = wire::get32le(in);
    f.RegsLIDvalid = wire::get32le(in + 4);
    f.reserved1 = wire::get32le(in + 8);
    f.reserved2 = wire::get32le(in + 12);
    // The three arrays lie back to back, 32 bytes each: for c = 7 the words start at 44, 76 and
    // 108, and the last one ends at SIZE, 112.
    for (unsigned c = 0; c < 8; ++c) {
        f.RouteTblEntryValid[c] = wire::get32le(in + 16 + 4 * c);
        f.roomformoreSMAs[c] = wire::get32le(in + 48 + 4 * c);
        f.PathTblEntryValid[c] = wire::get32le(in + 80 + 4 * c);
    }
    out = f;
    return true;
}

SMAstate_t CspScratchpad::decodeEntry(const uint8_t* e)
{
    SMAstate_t s;
    s.scn = wire::get16le(e);
    s.epid = wire::get16le(e + 2);
    s.network = e[4];
    s.valid = e[5];
    s.spare[0] = e[6];
    s.spare[1] = e[7];
    return s;
}

bool CspScratchpad::decode(const uint8_t* in, size_t n, SMAstate_t (&out)[8])
{
    if (in == nullptr || n < SIZE) return false;
    for (unsigned c = 0; c < 8; ++c) out[c] = decodeEntry(in + ENTRY * c);
    return true;
}

void CspScratchpad::encodeEntry(const SMAstate_t& in, uint8_t* out)
{
    wire::put16le(out, in.scn);
    wire::put16le(out + 2, in.epid);
    out[4] = in.network;
    out[5] = in.valid;
    out[6] = in.spare[0];
    out[7] = in.spare[1];
}

void CspScratchpad::encode(const SMAstate_t (&in)[8], uint8_t (&out)[SIZE])
{
    for (unsigned c = 0; c < 8; ++c) encodeEntry(in[c], out + ENTRY * c);
}
