// BPC commands of the frame tools (BPA command bytes 0x0a to 0xc1) and the
// "frame" control commands, on the frame model.
#include "FrameBpc.h"

#include <mutex>
#include <sstream>
#include <stdexcept>

namespace palsim {

namespace {

constexpr uint8_t FRAME_COMMANDS[] = {0x0a, 0x10, 0x11, 0x12, 0x31, 0x35, 0x64, 0x78,
                                      0x90, 0x93, 0x97, 0x9b, 0x9c, 0xa2, 0xad, 0xc1};

// Servers and their models; an entry lives as long as the server's
// handlers hold the model.
std::mutex registryLock;
std::map<const PalSim*, std::weak_ptr<FrameModel>> registry;

}  // namespace

void installFrameBpcHandlers(PalSim& sim, const std::map<uint8_t, Handler>& fallback)
{
    auto model = std::make_shared<FrameModel>();
    {
        std::lock_guard<std::mutex> g(registryLock);
        for (auto it = registry.begin(); it != registry.end();)
            it = it->second.expired() ? registry.erase(it) : std::next(it);
        registry[&sim] = model;
    }
    for (uint8_t cmd : FRAME_COMMANDS) {
        auto it = fallback.find(cmd);
        Handler other = it == fallback.end() ? Handler() : it->second;
        sim.onBpa(cmd, [model, other](PalSim& s, const Request& rq, Packet& reply) {
            if (model->hasSide(rq.hdr.vport)) {
                reply.payload = model->handle(rq.bpa->frame, rq.hdr.vport, rq.hdr.cageid, rq.payload);
                return true;
            }
            return other ? other(s, rq, reply) : false;
        });
    }
}

std::shared_ptr<FrameModel> frameModel(PalSim& sim)
{
    std::lock_guard<std::mutex> g(registryLock);
    auto it = registry.find(&sim);
    return it == registry.end() ? nullptr : it->second.lock();
}

std::string frameCommand(PalSim& sim, const std::vector<std::string>& args)
{
    auto model = frameModel(sim);
    if (!model) return "error no frame model";
    if (args.empty()) return "error frame needs a command";
    std::map<std::string, std::string> a;
    for (size_t i = 1; i < args.size(); ++i) {
        size_t eq = args[i].find('=');
        if (eq == std::string::npos) return "error bad argument '" + args[i] + "'";
        a[args[i].substr(0, eq)] = args[i].substr(eq + 1);
    }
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
        model->advance(ms);
        return "ok";
    }
    if (c == "query") {
        long f = 0, cage = 0, id = 0;
        if (!num("frame", f) || !num("cage", cage) || !num("id", id) || cage > 255 || id > 255)
            return "error frame query needs frame=F cage=C id=I";
        std::string r = model->queryFru(int(f), uint8_t(cage), uint8_t(id));
        return r.empty() ? "error no such FRU" : "ok " + r;
    }
    if (c == "frameside" || c == "framefru") {
        try {
            model->applyLine(c, a);
        } catch (const std::runtime_error& e) {
            return std::string("error ") + e.what();
        }
        return "ok";
    }
    return "error unknown frame command '" + c + "'";
}

}  // namespace palsim
