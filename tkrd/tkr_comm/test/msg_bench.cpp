// Cost of rebuilding a reply object: NewMSG plus Decode of a full 4096-byte
// reply, for the families the transport rebuilds most.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "DCA_MSGs.h"
#include "MSG.h"
#include "TKR_Glob.h"

namespace {

void fill(MSG& m, unsigned char type)
{
    m.hw.msgtype = type;
    m.hw.length = 4096;
    std::memset(m.payload, 0, sizeof m.payload);
    for (size_t i = 16; i < MSG::PAYLOAD_SIZE; ++i) m.payload[i] = uint8_t(i);
}

void NewAndDecode(benchmark::State& state)
{
    const unsigned char type = static_cast<unsigned char>(state.range(0));
    uint8_t reply[MSG::PAYLOAD_SIZE];
    for (size_t i = 0; i < sizeof reply; ++i) reply[i] = uint8_t(i * 7);
    reply[0] = 0;    // good BPA status
    reply[4] = 0;    // good CSP status
    reply[12] = reply[13] = reply[14] = 0;   // good DCA status
    for (auto _ : state) {
        std::unique_ptr<MSG> m(NewMSG(type));
        m->hw.length = 4096;
        std::memcpy(m->payload, reply, sizeof reply);
        m->Decode();
        benchmark::DoNotOptimize(m->returncode);
    }
}
BENCHMARK(NewAndDecode)
    ->Arg(BPA_GETFRUINFO)
    ->Arg(DCA_RESET)
    ->Arg(CSP_GETCECSTATUS)
    ->Arg(CSP_READTBL)
    ->Arg(AC_SMATKRERROR)
    ->Arg(CSP_GETSMALINKINFO);

// A JTAG read of three registers on all eight chips, the largest read the
// builder accepts, answered in full.
void JtagReadDecode(benchmark::State& state)
{
    TKR_Glob::myip = 1;
    SwJtagRead_MSG proto;
    proto.hw.ip = 1;
    proto.dca.chipmask = 0xFF;
    proto.dca.regcnt = 3;
    for (auto& l : proto.regvals)
        for (uint32_t a : {0x34u, 0x36u, 0x95u}) l.emplace_back(a, JTAG_UNREAD);
    fill(proto, DCA_SWJTAGREAD);
    proto.payload[12] = proto.payload[13] = proto.payload[14] = 0;
    proto.dca.chipmask = 0xFF;
    proto.dca.regcnt = 3;
    for (auto _ : state) {
        SwJtagRead_MSG m(proto);
        m.Decode();
        benchmark::DoNotOptimize(m.returncode);
    }
}
BENCHMARK(JtagReadDecode);

}  // namespace
