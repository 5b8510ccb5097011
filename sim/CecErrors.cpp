// A service processor's adapter error events: the analysed error's info
// byte, PRD chip and signature and time of day in the 44-byte event that
// `async csp` pushes (alerts 2, 3, 16, 17, 18 are the error kinds).

#include "CecModel.h"
#include "SimInternal.h"

namespace palsim {

namespace cecerrors {

void fillAdapterError(Args& a, std::vector<uint8_t>& p)
{
    if (p.size() < 44) return;
    p[14] = uint8_t(a.opt("info", 0, 0, 255));
    wire::put32be(&p[20], uint32_t(a.opt("prdchip", 0, 0, 0xFFFFFFFFL)));
    wire::put32be(&p[24], uint32_t(a.opt("prdsig", 0, 0, 0xFFFFFFFFL)));
    const long tod = a.opt("tod", 0, 0, 0x7FFFFFFFFFFFFFFFL);
    wire::put32be(&p[32], uint32_t(uint64_t(tod) >> 32));
    wire::put32be(&p[36], uint32_t(uint64_t(tod)));
}

}  // namespace cecerrors

}  // namespace palsim
