// VPD buffers come from EEPROMs and service processors: no content may make
// the parsers read outside the 256 bytes or leave a text field unterminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CspVpd.h"

namespace {

void terminated(const char* field, size_t size)
{
    if (field[size - 1] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the 256 bytes a reply gives, so any over-read is caught.
    std::vector<char> in(256, 0);
    std::memcpy(in.data(), data, size < in.size() ? size : in.size());
    fru_stanza k, p;
    int rk = buildVPD::getSwitchFru(in.data(), k);
    int rp = buildVPD::getPowerFru(in.data(), p);
    if (rk < -2 || rk > 0 || rp < -2 || rp > 0) std::abort();
    for (const fru_stanza* f : {&k, &p}) {
        terminated(f->ds, sizeof f->ds);
        terminated(f->pn, sizeof f->pn);
        terminated(f->ec, sizeof f->ec);
        terminated(f->fn, sizeof f->fn);
        terminated(f->sn, sizeof f->sn);
        terminated(f->cc, sizeof f->cc);
    }
    mtms a, b;
    buildVPD::getMtms(in.data(), a);
    buildVPD::getCECMtms(in.data(), b);
    return 0;
}
