// The exploration chain of the communication task: the replies that learn
// what hangs behind each BPA and CSP vport. They run in the main thread
// during the start-up exploration and in the task's thread afterwards.
#include <cstdio>
#include <cstring>
#include <string>

#include "BPA_MSGs.h"
#include "CSP_MSGs.h"
#include "Comm_Task.h"
#include "HardwareTbl.h"
#include "MSG.h"
#include "TKR_Comm.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"
#include "XferLib.h"
#include "hardwareList.h"

namespace {

// The switch board's slot number in its location code.
int cageSlot(unsigned cage) {
    // The steps between slots are uneven (cage 7 gives 13, cage 9 gives 19), hence a table and not
    // a formula. An even cage or one above 15 gives 0, which then shows up as slot 0 in the
    // location code.
    switch (cage) {
    case 1: return 1;
    case 3: return 5;
    case 5: return 9;
    case 7: return 13;
    case 9: return 19;
    case 11: return 23;
    case 13: return 27;
    case 15: return 31;
    default: return 0;
    }
}

// Builds the address of one unit in a frame. The frame is cut to 12 bits and the uid to 8, so
// larger values wrap instead of spilling into neighbouring fields.
loc_id_t frameUid(unsigned frame, unsigned uid) {
    loc_id_t l;
    l.frame = frame & 0xFFF;
    l.uid = uid & 0xFF;
    return l;
}

// Complete 4-byte vport numbers of a vport list reply, least significant
// byte first; never past the payload.
std::vector<unsigned> vportList(const MSG* m) {
    std::vector<unsigned> out;
    size_t len = std::min<size_t>(m->hw.length, MSG::PAYLOAD_SIZE);
    // A length of 10 gives the numbers at offsets 0 and 4; the two bytes left over are dropped
    // because 8 + 4 exceeds 10.
    for (size_t i = 0; i + 4 <= len; i += 4) out.push_back(wire::get32le(m->payload + i));
    return out;
}

// The text from payload byte 8 to its first NUL, within the reply.
std::string replyText(const MSG* m) {
    size_t len = std::min<size_t>(m->hw.length, MSG::PAYLOAD_SIZE);
    std::string s;
    // A reply of 8 bytes or fewer yields an empty string, and a text without a NUL ends at the
    // reply's length.
    for (size_t i = 8; i < len && m->payload[i] != 0; ++i) s += static_cast<char>(m->payload[i]);
    return s;
}

}  // namespace

void Comm_Task::handle_bpaquery(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_bpaquery(MSG*)");
    bool any = false;
    for (unsigned v : vportList(m)) {
        // A vport already in the table keeps its state and gets no second frame request, so the
        // same list can arrive again, as it does after verifyActiveVports, without restarting
        // chains in progress.
        if (XferLib::vt.isInTable(v)) continue;
        XferLib::vt.NewBPA(v);
        TKR_Comm::hwtbl.NewBpa(v);
        // The frame is not known yet, so the location is empty and the vport alone addresses the
        // request. The answer continues in handle_bpaframe.
        pkt.BPAGetFrame(loc_id_t{}, v);
        any = true;
    }
    if (any) pkt.QueueRequests(0);
}

// Works like handle_bpaquery for the service processors: each unknown vport is entered in both
// tables, then asked for its frame, and handle_cspframe takes the chain on.
void Comm_Task::handle_cspquery(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_cspquery(MSG*)");
    bool any = false;
    for (unsigned v : vportList(m)) {
        if (XferLib::vt.isInTable(v)) continue;
        XferLib::vt.NewCSP(v);
        TKR_Comm::hwtbl.NewCsp(v);
        pkt.GetFrameNumber(loc_id_t{}, v);
        any = true;
    }
    if (any) pkt.QueueRequests(0);
}

// ---- BPA chain

void Comm_Task::handle_bpaframe(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_bpaframe(MSG*)");
    GetFrame_MSG* g = dynamic_cast<GetFrame_MSG*>(m);
    // A message of another class is dropped before either table changes. The handlers do not free
    // m; handle_MSG does that after they return.
    if (g == nullptr) return;
    unsigned vport = m->hw.vport;
    unsigned f = g->frame;
    XferLib::vt.BPAFrame(vport, static_cast<int>(f));
    if (f != 0) {
        TKR_Comm::hwtbl.BpaFrame(vport, f);
        // The new frame goes into the request's location because handle_availablefru and
        // handle_fruinfo take the frame from hw.loc and not from the table.
        pkt.GetAvailableFRUs(frameUid(f, 0), vport);
        pkt.QueueRequests(0);
        hwfile_update(vport, "BPA re-explore");
    } else {
        TKR_Glob::Err("COMM_TASK - BPA frame with 0, retry getting the frame later.");
        // Frame 0 means the BPA cannot place itself yet. Marked as crashed, the vport is asked for
        // its frame again by timer_work, and EndBoot closes its boot state because this chain
        // stops here.
        XferLib::vt.Crash(vport);
        TKR_Comm::hwtbl.EndBoot(vport);
    }
}

void Comm_Task::handle_availablefru(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_availablefru(MSG*)");
    GetAvailableFRUs_MSG* g = dynamic_cast<GetAvailableFRUs_MSG*>(m);
    if (g == nullptr) return;
    unsigned vport = m->hw.vport;
    unsigned frame = m->hw.loc.frame;
    bool dual = false;
    for (const vport_info& r : TKR_Comm::hwtbl.hwconfig)
        if (r.isabpa && r.frame == frame && r.vport != vport) dual = true;
    TKR_Glob::Log(dual ? "Comm_Task - a dual BPA, get FRU list but NOT switches"
                       : "Comm_Task - a new BPA, get switches & FRU list");
    vport_info rec;
    bool have = TKR_Comm::hwtbl.GetVPortInfo(vport, rec);
    // The list is rebuilt from the reply, so exploring the same BPA again does not pile up old
    // entries. rec is a copy; the table changes only at SetVPortInfo below.
    rec.frulist.clear();
    for (const fru_info& fi : g->frulist) {
        // DCA entries are left out of the list here, since their code level is still unknown: each
        // gets its own query, and handle_fruinfo adds it with the level. Other FRUs need no query
        // and are kept as they are.
        if (IsDcaFru(fi.fru)) {
            pkt.GetFRUInfo(frameUid(frame, fi.uid), fi.fru, vport);
            pkt.QueueRequests(0);
        } else {
            rec.frulist.push_back(fi);
        }
    }
    // Uid 0xFF closes the series: handle_fruinfo takes it as the end of this BPA's exploration. It
    // must stay behind the DCA queries; with three DCAs, four requests go out and this is the
    // fourth.
    pkt.GetFRUInfo(frameUid(frame, 0xFF), 0x80, vport);
    pkt.QueueRequests(0);
    if (have) TKR_Comm::hwtbl.SetVPortInfo(vport, rec);
}

void Comm_Task::handle_fruinfo(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_fruinfo(MSG*)");
    unsigned vport = m->hw.vport;
    unsigned frame = m->hw.loc.frame;
    unsigned cage = m->hw.loc.uid;
    // The level is big-endian, unlike the vport lists: bytes 00 01 00 02 from offset 2 read as
    // 0x00010002.
    uint32_t level = wire::get32be(m->payload + 2);
    uint8_t type = m->payload[7];
    // This answers the closing request of handle_availablefru. The DCA replies before it have
    // already put their FRUs in the table, so the list sent to INIT_TASK is read from there now.
    // Without a record for the vport the message still goes out, with no entries assigned.
    if (cage == 0xFF) {
        TKR_Glob::Log("FRU list generated for frame" + std::to_string(frame));
        vport_info rec;
        FRU_MSG* f = new FRU_MSG();
        f->hw.msgtype = TK_FRUINFO;
        f->hw.loc = m->hw.loc;
        if (TKR_Comm::hwtbl.GetVPortInfo(vport, rec))
            f->frutbl.assign(rec.frulist.begin(), rec.frulist.end());
        pkt.ReQueueMsg(INIT_MSGQ, f);
        TKR_Glob::Log("COMM_TASK - BPA explored, a new vport in tkrhw.cfg");
        TKR_Comm::hwtbl.BpaCode(vport, level);
        TKR_Comm::hwtbl.EndBoot(vport);
        hwfile_update(vport, "End BPA exploration");
        return;
    }
    if (type == 0x46) {
        // Asked before AddFru stores this board, so the answer covers only what was known before
        // this reply. A cage already known is still added to this vport's record, but INIT_TASK is
        // not told of it twice.
        if (TKR_Comm::hwtbl.HasSw(static_cast<int>(frame), static_cast<int>(cage))) {
            TKR_Glob::Log("COMM_TASK - don't send second NEWSSP to INIT_TASK");
        } else {
            TKR_Glob::Log("COMM_TASK - NEWSSP for INIT_TASK");
            if (TKR_Glob::exploreMode) {
                vport_info rec;
                // The frame in the location code comes from the vport's record if there is one,
                // otherwise from the reply. Frame 5 with cage 3 gives U5.5-P1, as cageSlot maps 3
                // to 5.
                unsigned bpaFrame = TKR_Comm::hwtbl.GetVPortInfo(vport, rec) ? rec.frame : frame;
                char code[16];
                snprintf(code, sizeof code, "U%d.%d-P1", static_cast<int>(bpaFrame),
                         cageSlot(cage));
                loc_id_t l = frameUid(frame, cage);
                l.type = 0;
                TKR_Glob::HWList.addComponent(l, "VTN", "5K90", code);
            }
            newssp(frame, cage);
        }
        TKR_Comm::hwtbl.AddFru(vport, fru_info(static_cast<uint8_t>(cage), 0x46, level));
    } else {
        TKR_Comm::hwtbl.AddFru(vport, fru_info(static_cast<uint8_t>(cage), type, level));
    }
}

// ---- CSP chain

void Comm_Task::handle_cspframe(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_cspframe(MSG*)");
    GetFrameNumber_MSG* g = dynamic_cast<GetFrameNumber_MSG*>(m);
    if (g == nullptr) return;
    unsigned vport = m->hw.vport;
    unsigned f = g->frame;
    XferLib::vt.CSPFrame(vport, static_cast<int>(f));
    if (f != 0) {
        loc_id_t l = m->hw.loc;
        // Only the frame is replaced; the rest of the reply's location is passed on to the next
        // request unchanged.
        l.frame = f & 0xFFF;
        pkt.GetCECMTMS(l, vport);
        pkt.QueueRequests(0);
    } else {
        TKR_Glob::Err("COMM_TASK - CSP frame with 0, retry getting the frame later.");
        // Same retry as for a BPA: timer_work finds the crashed vport and asks for its frame
        // number again.
        XferLib::vt.Crash(vport);
        TKR_Comm::hwtbl.EndBoot(vport);
    }
}

void Comm_Task::handle_cspmtms(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_cspmtms(MSG*)");
    unsigned vport = m->hw.vport;
    size_t len = std::min<size_t>(m->hw.length, MSG::PAYLOAD_SIZE);
    std::string model;
    // The model is at most ten characters, payload bytes 8 to 17, and ends earlier at a NUL or at
    // the end of a short reply.
    for (size_t i = 8; i < 18 && i < len && m->payload[i] != 0; ++i)
        model += static_cast<char>(m->payload[i]);
    if (TKR_Glob::exploreMode) {
        vport_info rec;
        if (TKR_Comm::hwtbl.GetVPortInfo(vport, rec)) {
            // Kept for handle_msgdump, which names the component after the part of the model
            // before the dash.
            rec.mtms = model;
            TKR_Comm::hwtbl.SetVPortInfo(vport, rec);
        }
    }
    if (model == "8B10-100" || model == "8B20-200") {
        TKR_Glob::Log("This is a Quenlor PMU.");
        TKR_Glob::QuenlorPMU = true;
        // The first four ring selections are reversed, so index 0 selects 3 and index 3 selects 0,
        // while 4 to 7 select themselves. Other models leave both the flag and the selection
        // untouched.
        static const uint32_t ring[8] = {3, 2, 1, 0, 4, 5, 6, 7};
        for (int i = 0; i < 8; ++i) TKR_Glob::TODRingSelect[i] = ring[i];
    } else if (model == "5310-410" || model == "5310-420" || model == "5350-410") {
        TKR_Glob::Log("This CSP is an Orvell server.");
    } else {
        TKR_Glob::Log("This CSP is an unknown server. Using Orvell based location codes.");
    }
    // The chain goes on for each model, known or not; handle_csplocationcode takes the reply.
    pkt.GetCECLocationCode(m->hw.loc, vport);
    pkt.QueueRequests(0);
}

void Comm_Task::handle_csplocationcode(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_csplocationcode(MSG*)");
    GetCECLocationCode_MSG* g = dynamic_cast<GetCECLocationCode_MSG*>(m);
    if (g == nullptr) return;
    unsigned vport = m->hw.vport;
    unsigned cage = g->cage;
    XferLib::vt.CSPID(vport, cage);
    // This is the frame that handle_cspframe stored through CSPFrame. A negative result is turned
    // into frame 0 so that it cannot become a huge unsigned number.
    int fr = XferLib::vt.GetFrame(vport);
    unsigned frame = fr < 0 ? 0u : static_cast<unsigned>(fr);

    vport_info rec;
    bool have = TKR_Comm::hwtbl.GetVPortInfo(vport, rec);
    // The record starts afresh: the devices are filled again by the SMA link reply, and NewCSP
    // stands as code level until the HS_RAW reply brings the real one.
    rec.devices.clear();
    rec.vport = vport;
    rec.frame = frame;
    rec.cage = cage;
    rec.isabpa = false;
    rec.codelevel = "NewCSP";
    rec.physical_cage = g->physical_uid;
    // Must be asked before SetVPortInfo stores this vport's frame and cage, or the vport could be
    // taken for its own second path.
    bool dual = TKR_Comm::hwtbl.HasCsp(static_cast<int>(frame), static_cast<int>(cage));
    if (have) TKR_Comm::hwtbl.SetVPortInfo(vport, rec);
    hwfile_update(vport, "CSP re-explore");

    if (dual) {
        TKR_Glob::Log("Comm_Task - a dual CSP, will not explore service network");
        // With two paths to one CSP, VerifyCspRegister decides which one is registered. During
        // start-up nothing is registered here, because svc() does it for all vports when it
        // begins.
        if (svc_run_flag) registerHighestCsp(frame, cage);
    } else {
        if (svc_run_flag) {
            // A first path has no rival, so it is put in use and registered at once.
            XferLib::vt.UsePath(vport);
            setEvents(frameUid(frame, cage), 256, 0, vport);
            pkt.QueueRequests(0);
            TKR_Glob::Log("Comm_Task - use this vport");
        }
        newcsp(frame, cage);
    }
    // The replies to these five requests all end in handle_msgdump. The SMA link request goes last
    // because its reply marks the CSP as explored and closes the boot state.
    pkt.CspGet(m->hw.loc, HS_RAW, 1, 2, vport);
    pkt.GetEventNote(m->hw.loc, vport);
    pkt.TkrGetEvent(m->hw.loc, vport);
    pkt.GetPollFreq(m->hw.loc, vport);
    pkt.GetSmaLinkInfo(m->hw.loc, vport);
    pkt.QueueRequests(0);
}

void Comm_Task::handle_msgdump(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_msgdump(MSG*)");
    unsigned vport = m->hw.vport;
    vport_info rec;
    // Each reply changes its own part of this copy, which is written back after the switch. If the
    // table has no record of the vport, those changes are discarded.
    bool have = TKR_Comm::hwtbl.GetVPortInfo(vport, rec);
    bool explored = false;
    switch (m->hw.msgtype) {
    case HS_RAW:
        rec.codelevel = replyText(m);
        if (TKR_Glob::exploreMode) {
            loc_id_t l = frameUid(rec.frame, rec.cage);
            // Type 1 has to agree with the location that downvp builds for a lost CSP, since
            // removeComponent is given that one.
            l.type = 1;
            // 8B10-100 becomes 8B10. A model without a dash is used whole, because substr accepts
            // npos as a length.
            std::string type = rec.mtms.substr(0, rec.mtms.find('-'));
            char code[16];
            snprintf(code, sizeof code, "U%d.%d-P1", static_cast<int>(rec.frame),
                     static_cast<int>(rec.physical_cage));
            TKR_Glob::HWList.addComponent(l, rec.codelevel.c_str(), type.c_str(), code);
        }
        break;
    case CSP_GETEVENTNOTIFICATION:
        if (auto* g = dynamic_cast<GetEventNote_MSG*>(m)) rec.mycsp.eventreg = g->events;
        break;
    case CSP_TKRGETEVENT:
        if (auto* g = dynamic_cast<TkrGetEvent_MSG*>(m)) {
            rec.mycsp.tkrreg = g->events;
            // The registration the service processor reports, not the one requested, puts the path
            // in use. A report of 0 idles it only if the last request through setEvents was also 0
            // or there was none.
            if (g->events != 0) {
                XferLib::vt.UsePath(vport);
            } else if (auto asked = askedNote.find(vport); asked != askedNote.end() && asked->second != 0) {
                // Answered before the registration asked since: its own
                // reply brings a fresh query. Idling the path meanwhile
                // would send the CEC's requests nowhere.
                char text[96];
                std::snprintf(text, sizeof text,
                              "COMM_TASK - vport %x not registered yet, its registration is on its way: path kept",
                              vport);
                TKR_Glob::Log(text);
            } else {
                XferLib::vt.IdlePath(vport);
            }
        }
        break;
    case CSP_GETPOLLFREQ:
        if (auto* g = dynamic_cast<GetPollFreq_MSG*>(m)) {
            rec.mycsp.freq = g->freq;
            rec.mycsp.timeout = g->timeout;
            rec.mycsp.stat = g->stat;
        }
        break;
    case CSP_GETSMALINKINFO:
        if (auto* g = dynamic_cast<GetSmaLinkInfo_MSG*>(m)) {
            for (const SmaLinkInfo& s : g->smainfo) {
                // Only the low byte of the device number is kept, so 0x1A2 becomes 0xA2; it serves
                // as both uid and FRU type of the entry.
                uint8_t dev = static_cast<uint8_t>(s.smadevice & 0xFF);
                rec.devices.insert(fru_info(dev, dev, 0));
            }
        }
        rec.explored = true;
        TKR_Glob::Log("COMM_TASK - CSP explored; a new vport in tkrhw.cfg");
        explored = true;
        break;
    default:
        break;
    }
    if (!have) return;
    TKR_Comm::hwtbl.SetVPortInfo(vport, rec);
    if (explored) {
        // Comes after SetVPortInfo so that the dump written to the hardware file shows the
        // finished record.
        TKR_Comm::hwtbl.EndBoot(vport);
        hwfile_update(vport, "End CSP exploration");
    }
}

void Comm_Task::handle_tkrset(MSG* m) {
    TKR_Glob::Trace("void Comm_Task::handle_tkrset(MSG*)");
    // The acknowledgement alone is not taken as proof: the registration is read back, and
    // handle_msgdump uses or idles the path by what that query returns.
    pkt.TkrGetEvent(m->hw.loc, m->hw.vport);
    pkt.QueueRequests(0);
}
