// Asynchronous events from the hardware server: which message each packet
// becomes, where its source sits, and which task queue receives it. Runs on
// the Input thread inside XferLib::ReceiveMsg, under the transport lock.

#include <algorithm>
#include <cstring>

#include "MSG.h"
#include "MSGQ.h"
#include "TKR_Glob.h"
#include "XferLib.h"

namespace {

// States of an entry in the vport table vt. MapVport takes the frame and cage from an entry only
// in state 2; state 1 with a nonzero frame makes it drop the event.
constexpr int kVportActive = 2;
constexpr int kVportFrameKnown = 1;

// The message type of an event packet, or 0 when it makes none. `dcaOrCsp`
// tells whether the row is one a backup drops.
unsigned char asyncType(const XFER_MSG& x, bool& dcaOrCsp) {
    dcaOrCsp = false;
    switch (x.hw.minor) {
    case 0x20:
    case 0x76: return HS_REGISTRATION;
    case 0x72: return HS_BPAUP;
    case 0x73: return HS_BPADOWN;
    case 0x74: return HS_CSPUP;
    case 0x75: return HS_CSPDOWN;
    case 0x71:
        // Tested before the flag is set, so a backup still receives these status events while it
        // drops the other events of this minor.
        if (x.payload[0] == 0x7B) return AB_STATUSASYNC;
        dcaOrCsp = true;
        // The code follows the two envelope bytes. NewAsync strips those, so in the finished
        // message it sits at payload[0].
        switch (x.payload[2]) {
        case 0x41: return AD_SWITCHCHIPATTENTION;
        case 0x52: return AD_RISERUNPLUG;
        case 0x4C: return AD_SWITCHLINKUP;
        case 0x53: return AD_NOSIGNAL;
        case 0x50: return AD_POWERONSEQUENCECOMPLETE;
        case 0x4D: return AD_MASTERDCAACTIVATED;
        default: return 0;
        }
    // The code is at byte 11 here, and stays there, because NewAsync copies this kind of packet
    // unshifted.
    case 0x70:
        dcaOrCsp = true;
        switch (x.payload[11]) {
        case 1: return AC_SMACONFIGURED;
        case 2: return AC_SMATKRERROR;
        case 3: return AC_SMACSPERROR;
        case 4: return AC_SMAINITIALIZED;
        case 5: return AC_DOWNLOADBEGIN;
        case 6: return AC_DOWNLOADEND;
        case 7: return AC_IPLREADY;
        case 8: return AC_PREDOWNLOAD;
        case 0x10: return AC_CECRECOVERED;
        case 0x11: return AC_SMACHECKSTOP;
        case 0x12: return AC_CECCHECKSTOP;
        case 0x13: return AC_CECMPFATAL;
        case 0x40: return AC_SERVICEPACKETATTN;
        default: return 0;
        }
    default:
        return 0;
    }
}

}  // namespace

// Builds a message from the packet in x, and returns nullptr when the packet has no type, is
// dropped on a backup or has no usable vport. Otherwise the message carries the packet's header,
// its own type and a source location, ready for RouteAsync to pick the queue.
MSG* XferLib::NewAsync() {
    TKR_Glob::Trace("MSG* XferLib::NewAsync()");
    bool backupDrops = false;
    unsigned char type = asyncType(x, backupDrops);
    if (type != 0 && backupDrops && !TKR_Glob::isaQMV()) {
        if (x.hw.minor == 0x70)
            TKR_Glob::Log("TKR is operation as a backup, this CSP Async packet is being dumped");
        else
            TKR_Glob::Log("TKR is operation as a backup, this DCA Async packet is being dumped");
        // Type 0 takes the same way out as an unknown packet: no message is made and nullptr is
        // returned.
        type = 0;
    }
    // The hardware server's own notifications are plain HW_MSGs.
    MSG* m = nullptr;
    // This comparison, like those below, relies on the hardware server's types being numbered from
    // 1 up to HS_QUERYKAVU, below all the other event types made here.
    if (type != 0 && type <= HS_QUERYKAVU)
        m = new HW_MSG();
    else if (type != 0)
        m = NewMSG(type);
    if (m != nullptr) {
        // The whole header is overwritten, so the type has to be set after this line, and the
        // location after that.
        m->hw = x.hw;
        m->hw.msgtype = type;
        if (type <= HS_QUERYKAVU) {
            // The hardware server's own notifications: the vport that came or
            // went stays in hw.vport, for the communication task.
            m->hw.id = COMM_MSGQ;
        } else if (type == AB_STATUSASYNC) {
            m->hw.loc.frame = x.hw.vport & 0xFFF;   // until the vport is mapped
            m->hw.loc.uid = 0;
            // May delete the message and set m to nullptr, so nothing may use m between here and
            // the null check below.
            MapVport(m);
        } else if (type >= AD_SWITCHCHIPATTENTION && type <= AD_MASTERDCAACTIVATED) {
            // Keeps the low 12 bits, so vport 0x1101 gives frame 0x101. MapVport replaces this
            // when the table has an active entry, but leaves the uid from payload[3] alone if the
            // entry's type is 0.
            m->hw.loc.frame = x.hw.vport & 0xFFF;
            m->hw.loc.uid = x.payload[3];
            MapVport(m);
        } else {
            // No provisional location is set for these events: for an active entry of nonzero
            // type, frame and cage both come from the table.
            MapVport(m);
        }
    }
    if (m == nullptr) {
        TKR_Glob::Err("Unknown ASYNC received - no message made!");
        return nullptr;
    }
    // A power-controller event starts with its own two envelope bytes.
    if (x.hw.minor == 0x71) {
        // A length of 20 becomes 18. A length below 2 becomes 0, since the unsigned subtraction
        // would otherwise wrap to a huge value. The copy starts at byte 2, so its limit of 4094
        // ends the read at byte 4096, as in the unshifted copy.
        unsigned len = x.hw.length >= 2 ? x.hw.length - 2u : 0u;
        std::memcpy(m->payload, x.payload + 2, std::min<unsigned>(len, 4094));
        m->hw.length = static_cast<uint16_t>(len);
    } else {
        std::memcpy(m->payload, x.payload, std::min<unsigned>(x.hw.length, 4096));
    }
    // As NewMSG made it and not yet decoded: a flood may wait as bytes.
    m->remakeable = m->hw.msgtype > HS_QUERYKAVU;
    TKR_Glob::Trace("MSG* XferLib::NewAsync()" + m->msgtypestr() + " ASYNC made " +
                    m->msgqidstr());
    return m;
}

// Takes the pointer by reference so that it can delete the message and clear the caller's pointer
// in one step. An active entry supplies the location; any other entry either drops the event or
// leaves its location as it was.
void XferLib::MapVport(MSG*& m) {
    TKR_Glob::Trace("void XferLib::MapVport(MSG*&)");
    vstate v;
    bool drop = false;
    if (vt.GetElement(x.hw.vport, v) != 0) {
        TKR_Glob::Err("XferLib::MapVport vport has no map (unknown to palund) - no Async made");
        TKR_Glob::Err("XferLib::MapVport vport map getting BPA frame - no Async made");
        drop = true;
    } else if (v.state == kVportActive) {
        m->hw.loc.frame = static_cast<unsigned>(v.frame) & 0xFFF;
        // An entry of type 0 stands for a whole frame and has no cage to give, so the uid set by
        // NewAsync remains.
        if (v.type != 0) m->hw.loc.uid = static_cast<unsigned>(v.cage) & 0xFF;
    } else if (v.type == 0) {
        TKR_Glob::Err("XferLib::MapVport vport map getting BPA frame - no Async made");
        drop = true;
    } else if (v.state == kVportFrameKnown && v.frame != 0) {
        TKR_Glob::Err("XferLib::MapVport vport map getting CSP's cage - no Async made");
        drop = true;
    } else {
        // The one inactive case that keeps the message: drop stays false, and RouteAsync leaves
        // events from a vport that is not up on COMM_MSGQ.
        TKR_Glob::Err("XferLib::MapVport CSP vport is not up, route Async to COMM_TASK");
    }
    if (drop) {
        delete m;
        m = nullptr;
    }
}

// Chooses one queue by message type, but only while the vport is up; every other event goes to
// COMM_MSGQ. The first matching test wins, so a type named early is not caught by a numeric range
// further down. Those ranges depend on the numbering of the message types: renumbering them would
// move events to another task.
int XferLib::RouteAsync(MSG* m) {
    TKR_Glob::Trace("static int XferLib::RouteAsync(MSG*)");
    unsigned t = m->hw.msgtype;
    bool up = vt.IsUp(m->hw.vport);
    int q = COMM_MSGQ;
    const char* text = "Async being sent to default COMM_MSGQ.";
    if (up && t == AC_SERVICEPACKETATTN) {
        q = DIAGS_MSGQ;
        text = "Async sent to DIAGS_MSGQ.";
    } else if (up && (t == AD_SWITCHCHIPATTENTION || (t >= 145 && t <= 150))) {
        q = RECOV_MSGQ;
        text = "Async sent to RECOV_MSGQ.";
    } else if (up && t == AC_SMAINITIALIZED) {
        q = ROUTE_MSGQ;
        text = "Async sent to ROUTE_MSGQ.";
    } else if (up && ((t >= 132 && t <= 136) || t == AC_SMACONFIGURED || (t >= 152 && t <= 156))) {
        q = INIT_MSGQ;
        text = "Async sent to INIT_MSGQ.";
    }
    TKR_Glob::Log(m->msgtypestr() + text);
    return PutMsg(q, m);
}

// Names a queue for a further copy of three event types, which RouteAsync does not itself single
// out by name. Zero means no copy, so ROUTE_MSGQ must never have the value 0.
int XferLib::CopyNeeded(unsigned char type) {
    if (type == AC_DOWNLOADEND || type == AC_IPLREADY || type == AC_PREDOWNLOAD) {
        TKR_Glob::Log("Xferlib::CopyNeeded for ROUTE_MSGQ");
        return ROUTE_MSGQ;
    }
    return 0;
}
