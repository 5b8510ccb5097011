// Requests from a console are outside input. The fuzzer builds packets
// with sound headers aimed at the fabric's vports (so that every family
// handler sees arbitrary payloads) and now and then raw bytes, sends them
// on one connection and reads until palsim has answered and closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "PalSim.h"

namespace {

palsim::PalSim* startSim()
{
    static const char* fabric =
        "frame num=1\nframe num=2\nbpa vport=0x101 frame=1\nswitch frame=1 cage=1 chips=4\n"
        "fru frame=1 cage=2 id=5\ncec name=c frame=2 cage=1\ncsp vport=0x201 cec=c\n"
        "adapter cec=c chip=0\nadapter cec=c chip=7 functional=0\ncable a=c:0/0 b=1/1/0/0\n";
    palsim::Options o;
    o.port = 0;
    o.controlPort = -1;
    o.log = [](const std::string&) {};
    static auto* sim = new palsim::PalSim(palsim::Fabric::parse(fabric), o);
    if (!sim->start()) abort();
    static std::thread t([] { sim->run(); });
    t.detach();
    return sim;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static palsim::PalSim* sim = startSim();
    static const uint8_t majors[] = {HS_QUERY, HS_REGISTER, HS_CSP_PASS_THROUGH, HS_BPA_PASS_THROUGH, 0x30};
    static const uint32_t vports[] = {0x101, 0x201, 0, 0x999};
    std::vector<uint8_t> out;
    {
        // Each input starts inside the CEC's download window, so that table
        // writes get past the window check to their decoding.
        const std::vector<uint8_t> begin = {0x80, 0, 0, 0, 0, 1, 7, 0x51, 0, 0, 0x07, 0x08};
        HW_HDR h;
        h.major = HS_CSP_PASS_THROUGH;
        h.minor = CSP_REQUEST;
        h.vport = 0x201;
        h.ip = 0x0A000001;
        h.length = uint16_t(begin.size());
        out.resize(HW_HDR::SIZE);
        h.encode(out.data());
        out.insert(out.end(), begin.begin(), begin.end());
    }
    size_t i = 0;
    while (i + 4 <= size) {
        uint8_t sel = data[i], minor = data[i + 1], len = data[i + 2], vp = data[i + 3];
        i += 4;
        size_t n = std::min<size_t>(len, size - i);
        if (sel == 0xFF) {   // raw bytes, framing and all
            out.insert(out.end(), data + i, data + i + n);
            i += n;
            continue;
        }
        HW_HDR h;
        h.major = majors[sel % 5];
        h.minor = (sel & 0x80) ? minor
                : h.major == HS_CSP_PASS_THROUGH ? CSP_REQUEST
                : h.major == HS_BPA_PASS_THROUGH ? BPA_DATA_REQUEST : minor;
        h.vport = vports[vp % 4];
        h.cageid = uint8_t(vp >> 2);
        h.ip = 0x0A000001;
        h.length = uint16_t(n);
        size_t at = out.size();
        out.resize(at + HW_HDR::SIZE);
        h.encode(out.data() + at);
        out.insert(out.end(), data + i, data + i + n);
        i += n;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(sim->port()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        size_t off = 0;
        while (off < out.size()) {
            ssize_t w = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += size_t(w);
        }
        shutdown(fd, SHUT_WR);
        uint8_t buf[65536];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 2000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {}
    }
    close(fd);
    return 0;
}
