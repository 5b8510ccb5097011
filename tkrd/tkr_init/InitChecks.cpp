// Reply checks: a reply whose bring-up object is gone is an orphan. It is
// traced, what the transport or the hardware said about it is reported,
// and the device database learns of a frame that went unreachable.
#include "InitGlobals.h"
#include "InitLog.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "QjEventLog.h"
#include "TKR_Init.h"

namespace {

template <class It>
int orphan(It it, It end, MSG* m, const char* what, int (*report)(MSG*))
{
    if (it != end) return 0;
    tracef("Error: %s msg for f%d-%d has no %s entry\n", m->msgtypestr().c_str(), int(m->hw.loc.frame),
           int(m->hw.loc.uid), what);
    int r = report(m);
    return r != 0 ? r : RC_NOT_FOUND;
}

void frameDown(MSG* m, const char* me, bool cec)
{
    tracef("%s: Frame Down Error for frame %d. Updating Device DB\n", me, int(m->hw.loc.frame));
    // A CEC is unreachable as a whole: every adapter of it, since the route
    // manager's list of good adapters reads each one's status.
    if (cec)
        devDB.setStatuses(m->hw.loc.frame, m->hw.loc.uid, UNREACHABLE_ON_SERVICE_NETWORK);
    else
        devDB.setStatuses(m->hw.loc, UNREACHABLE_ON_SERVICE_NETWORK);
}

}  // namespace

int TKR_Init::checkSwInit(std::list<SwitchInit>::iterator it, MSG* m)
{
    return orphan(it, SwInitList.end(), m, "SwitchInit", DCAPktError);
}

int TKR_Init::checkSwEvent(std::list<SwitchEvent>::iterator it, MSG* m)
{
    return orphan(it, SwEventList.end(), m, "SwitchEvent", DCAPktError);
}

int TKR_Init::checkCSPInit(std::list<CSPInit>::iterator it, MSG* m)
{
    return orphan(it, CSPInitList.end(), m, "CSPInit", CSPpktError);
}

int TKR_Init::checkSMAEvent(std::list<SMAEvent>::iterator it, MSG* m)
{
    return orphan(it, SMAEventList.end(), m, "SMAEvent", CSPpktError);
}

int TKR_Init::DCAPktError(MSG* m)
{
    static const char* me = "checkSwEvent";
    switch (m->returncode) {
    case MSG_REMOTE_ERR:
    case MSG_REMOTE_ERR_DCA: {
        // The DCA status bytes, most significant first.
        uint8_t s14 = m->payload[14], s13 = m->payload[13], s12 = m->payload[12];
        if (s14 & 0x80)
            tracef("%s: remote error - malformed packet\n", me);
        else
            tracef("%s: remote error. Status bytes %02x %02x %02x\n", me, s14, s13, s12);
        break;
    }
    case MSG_HS_ERR: tracef("%s: Hardware Server Error\n", me); break;
    case MSG_FRAMEDOWN_ERR: frameDown(m, me, false); break;
    default: break;
    }
    return m->returncode;
}

int TKR_Init::CSPpktError(MSG* m)
{
    static const char* me = "TKR_Init::CSPpktError";
    switch (m->returncode) {
    case MSG_REMOTE_ERR:
    case MSG_REMOTE_ERR_CSP: {
        uint8_t status = m->payload[4];
        tracef("%s: CSP table access remote error for f%d-%d (status %02x)\n", me, int(m->hw.loc.frame),
               int(m->hw.loc.uid), status);
        if (status == 29) {
            tracef("%s: Conflicting flash accesses on CSP!! and begin Log error for CSP_RESET_WARN at line %d\n", me,
                   258);
            try {
                QjMicrocodeLog(16, 0xF0F6, 0x100, 0, "Reset warning from CSP", nullptr, 0);
            } catch (int e) {
                tracef("%s: QjMicrocodeLog exception %d for CSP_RESET_WARN.\n", me, e);
            }
            tracef("%s:Finish Log error for CSP_RESET_WARN at line %d\n", me, 273);
        }
        break;
    }
    case MSG_HS_ERR: tracef("%s: Hardware Server Error\n", me); break;
    case MSG_FRAMEDOWN_ERR: frameDown(m, me, true); break;
    default: break;
    }
    return m->returncode;
}
