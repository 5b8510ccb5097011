/*
 * Builds the replies of the pass-through families and parses the text of control commands. dcaEcho
 * and cspHead turn a request into a reply with good status, and faultReply starts from the same
 * layouts and then overwrites the status, so faulty replies keep the shape of normal ones.
 * parseArgs, hexData and hexText convert between command text and values and hold no state.
 */
#include "SimInternal.h"

#include <cstdio>

namespace palsim {

// The request payload must hold at least one byte, because the copy starts at its second. A
// 20-byte request gives 19 bytes, with the data moved from offset 15 to 14; shorter ones are
// padded to the full head.
std::vector<uint8_t> dcaEcho(const Request& rq)
{
    std::vector<uint8_t> r(rq.payload.begin() + 1, rq.payload.end());
    if (r.size() < DCA_DATA) r.resize(DCA_DATA, 0);
    r[0] = BPA_OK;
    setDcaStatus(r, 0);
    return r;
}

void setDcaStatus(std::vector<uint8_t>& reply, uint8_t status)
{
    if (reply.size() < DCA_DATA) reply.resize(DCA_DATA, 0);
    for (size_t i = 10; i < DCA_DATA; ++i) reply[i] = status;
}

std::vector<uint8_t> cspHead(const Request& rq)
{
    std::vector<uint8_t> r(CSP_HEAD, 0);
    for (size_t i = 0; i < CSP_HEAD && i < rq.payload.size(); ++i) r[i] = rq.payload[i];
    r[4] = CSP_OK;
    return r;
}

// Busy and Status replies leave the header as the caller set it, while Error and Fail change it.
void faultReply(const Request& rq, FaultKind kind, uint8_t status, Packet& reply)
{
    const HW_HDR& h = rq.hdr;
    bool bpa = h.major == HS_BPA_PASS_THROUGH, csp = h.major == HS_CSP_PASS_THROUGH;
    // The size test comes first, so payload[0] is not read from an empty payload.
    bool dca = bpa && rq.payload.size() >= DCA_HEAD && rq.payload[0] == BPA_DCA_PASSTHRU;
    // Only the pass-through families have a place for a busy or status byte, so for other majors
    // both become a plain failure.
    if (kind == FaultKind::Busy && !bpa && !csp) kind = FaultKind::Fail;
    if (kind == FaultKind::Status && !bpa && !csp) kind = FaultKind::Fail;
    switch (kind) {
    case FaultKind::Busy:
        if (bpa) {
            // A DCA request also gets this two-byte BPA answer, without the DCA envelope, and
            // `status` is ignored.
            reply.payload = {BPA_STATUS_BUSY, 0};
        } else {
            reply.payload = cspHead(rq);
            reply.payload[CSP_STATUS_BYTE] = status ? status : CSP_STATUS_BUSY;
        }
        break;
    case FaultKind::Status:
        if (dca) {
            reply.payload = dcaEcho(rq);
            setDcaStatus(reply.payload, status);
        } else if (bpa) {
            reply.payload = {status, 0};
        } else {
            reply.payload = cspHead(rq);
            reply.payload[CSP_STATUS_BYTE] = status;
        }
        break;
    case FaultKind::Error:
        reply.hdr.major = HS_ERROR;
        reply.hdr.minor = h.minor;
        reply.payload.assign(4, 0);
        wire::put32le(reply.payload.data(), status ? status : 1);
        break;
    default:   // Fail
        // The failure is signalled by the request's minor plus 2. The payload is a 4-byte
        // little-endian code, with 1 in place of a zero status.
        reply.hdr.minor = uint8_t(h.minor + 2);
        reply.payload.assign(4, 0);
        wire::put32le(reply.payload.data(), status ? status : 1);
        break;
    }
}

Args parseArgs(const std::vector<std::string>& toks, size_t from)
{
    Args a;
    for (size_t i = from; i < toks.size(); ++i) {
        // Splits at the first '=', so "file=a=b" gives key "file" and value "a=b". A repeated key
        // keeps its last value.
        auto eq = toks[i].find('=');
        if (eq == std::string::npos)
            a.words.push_back(toks[i]);
        else
            a.kv[toks[i].substr(0, eq)] = toks[i].substr(eq + 1);
    }
    return a;
}

bool hexData(const std::string& text, std::vector<uint8_t>& out)
{
    std::string t = text;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    // An odd digit count fails before `out` is touched; a bad digit further on leaves the bytes
    // decoded so far. Empty text succeeds with no bytes.
    if (t.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < t.size(); i += 2) {
        char* end = nullptr;
        std::string b = t.substr(i, 2);
        long v = std::strtol(b.c_str(), &end, 16);
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

std::string hexText(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

}  // namespace palsim
