// BPC commands of the frame tools (BPA command bytes 0x0a to 0xc1) and the
// "frame" control commands, on the frame model.
#include "FrameBpc.h"

#include <sstream>
#include <stdexcept>

namespace palsim {

namespace {

// 0x97 and 0x9c are the power model's: one answer per vport for every tool.
constexpr uint8_t FRAME_COMMANDS[] = {0x0a, 0x10, 0x11, 0x12, 0x31, 0x35, 0x64, 0x78,
                                      0x90, 0x93, 0x9b, 0xa2, 0xad, 0xc1};

}  // namespace

// For each listed byte the handler already registered is saved as `other` and wrapped. Handlers
// meant as a fallback must therefore be registered before this call; one registered later is not
// seen by the wrapper.
void installFrameBpcHandlers(PalSim& sim)
{
    for (uint8_t cmd : FRAME_COMMANDS) {
        Handler other = sim.bpaHandler(cmd);
        // `other` is captured by value because the lambda outlives this loop pass. The model is
        // looked up per request, so the choice follows the state of the simulation that is asked.
        sim.onBpa(cmd, [other](PalSim& s, const Request& rq, Packet& reply) {
            FrameModel& model = frameModel(s.state());
            if (model.hasSide(rq.hdr.vport)) {
                reply.payload = model.handle(rq.bpa->frame, rq.hdr.vport, rq.hdr.cageid, rq.payload);
                return true;
            }
            // A vport without a frame side goes to the earlier handler; with none, false is
            // returned and the reply is left untouched.
            return other ? other(s, rq, reply) : false;
        });
    }
}

std::string frameCommand(PalSim& sim, const std::vector<std::string>& args)
{
    FrameModel& model = frameModel(sim.state());
    if (args.empty()) return "error frame needs a command";
    std::map<std::string, std::string> a;
    for (size_t i = 1; i < args.size(); ++i) {
        // The split is at the first '=', so a value may itself contain one. A repeated key keeps
        // its last value.
        size_t eq = args[i].find('=');
        if (eq == std::string::npos) return "error bad argument '" + args[i] + "'";
        a[args[i].substr(0, eq)] = args[i].substr(eq + 1);
    }
    // Base 0 accepts decimal, 0x hex and octal with a leading 0: "0x10" gives 16 and "010" gives
    // 8. Trailing characters and negative numbers count as failure.
    auto num = [&](const char* key, long& v) {
        auto it = a.find(key);
        if (it == a.end()) return false;
        try {
            size_t used = 0;
            v = std::stol(it->second, &used, 0);
            return used == it->second.size() && v >= 0;
        } catch (const std::exception&) {
            return false;
        }
    };
    const std::string& c = args[0];
    if (c == "advance") {
        long ms = 0;
        if (!num("ms", ms)) return "error frame advance needs ms=N";
        model.advance(ms);
        return "ok";
    }
    if (c == "query") {
        long f = 0, cage = 0, id = 0;
        if (!num("frame", f) || !num("cage", cage) || !num("id", id) || cage > 255 || id > 255)
            return "error frame query needs frame=F cage=C id=I";
        // Just the first character of the side is used; 0 stands for no side given and lets
        // queryFru match a FRU of either side.
        char side = a.count("side") && !a["side"].empty() ? a["side"][0] : 0;
        std::string r = model.queryFru(int(f), uint8_t(cage), uint8_t(id), side);
        return r.empty() ? "error no such FRU" : "ok " + r;
    }
    if (c == "side") {
        long vport = 0;
        if (!num("vport", vport)) return "error frame side needs vport=V";
        std::string r = model.querySide(uint32_t(vport));
        return r.empty() ? "error no such side" : "ok " + r;
    }
    return "error unknown frame command '" + c + "'";
}

}  // namespace palsim
