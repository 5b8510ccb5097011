// NewMSG: the class that carries each message type.

#include <string>

#include "BPA_MSGs.h"
#include "CSP_MSGs.h"
#include "DCA_MSGs.h"
#include "MSG.h"
#include "TKR_Glob.h"
#include "Tkr_MSG.h"

namespace {

// Maps a type to a new object of the class that carries it, or null for a type without one. It
// leaves hw.msgtype for its callers to set, because many types share a class and the object alone
// cannot tell which was asked for. Both public functions below go through this one switch, so a
// message made again for a type gets the same class as one made by NewMSG. A type can stand in one
// case only, as a duplicate label does not compile.
MSG* makeFor(unsigned char type)
{
    switch (type) {
    // These types share one class, so code that receives an HW_MSG has to read hw.msgtype to tell
    // a registration from a query or a notice.
    case HS_REGISTRATION: case HS_QUERYBPA: case HS_QUERYCSP: case HS_RAW: case HS_QUERYKAVU:
    case AH_VPORTDOWN: case AH_NEWBPA: case AH_NEWCSP:
        return new HW_MSG;

    // The prefix does not decide the class: these two TK_ types are carried by EXT_MSG together
    // with the EXT_ requests, not by Tkr_MSG like the TK_ types below.
    case TK_MLT_STATUS: case TK_PATH_STATUS:
    case EXT_DEVICE_TABLE: case EXT_LINK_TABLE: case EXT_NETWORK_TABLE: case EXT_TKR_EXIT:
    case EXT_POWER_ON: case EXT_POWER_OFF: case EXT_POWER_ENV: case EXT_LIST_KAVU:
    case EXT_LINK_TEST: case EXT_LINE_TEST: case EXT_TOOL_TEST: case EXT_CABLE_TEST:
    case EXT_ADAPTER_TEST: case EXT_RISER_TEST: case EXT_HW_INFO: case EXT_RPM_VERSION:
    case EXT_PATH_TABLE_STATUS: case EXT_MLT_TABLE_STATUS:
        return new EXT_MSG;

    // TK_TKREXIT is among these: the exit message is an ordinary Tkr_MSG, which the reply takes of
    // MSGQ also accept. TK_VPORTDOWN is a separate type from AH_VPORTDOWN above and gets another
    // class.
    case TK_FRUINFO: case TK_NEWSSP: case TK_NEWCSP: case TK_CHKCSPERR: case TK_MLTDOWNLOAD:
    case TK_NEWADAPTER: case TK_CHANGETOQMV: case TK_TKREXIT: case TK_GENERATEIDEALROUTES:
    case TK_SMANEEDSROUTES: case TK_SMARECABLE: case TK_SMALINKUP: case TK_SWITCHLINKUP:
    case TK_MSSLISTCHANGE: case TK_SMAPATHERR: case TK_SMAROUTEPARITYERR:
    case TK_WRAPTEST_START: case TK_LINKVERI_START: case TK_LINECONT_START:
    case TK_SYS_SCRIPT: case TK_SYS_DUMPSTATE: case TK_SYS_LOCKQ: case TK_SYS_UNLOCKQ:
    case TK_VPORTDOWN:
        return new Tkr_MSG;

    // Commands carried by the plain BPA_MSG, whose dump reads the status from payload byte 0. A
    // command that needs a class of its own is taken out of this list and given its own case, like
    // the three that follow it.
    case BPA_TYPEMODELSERIAL: case BPA_SETVOLTAGEBIAS: case BPA_WRITEEPROM:
    case BPA_GETBPASTATUS: case BPA_NOOP: case BPA_DEACTIVATEPOWERFRU:
    case BPA_ACTIVATEPOWERFRU: case BPA_READVOLTAGECURRENT: case BPA_READVOLTAGEVOLTS:
    case BPA_SETAMDSPEED: case BPA_GETAMDSPEED: case BPA_CALIBRATETHERMAL:
    case BPA_LEDCONTROL: case BPA_GETCONFIGUREDFRUS: case BPA_GETDOWNLOADABFRUS:
    case BPA_TRANSLATETOPORTADDRESS: case BPA_GETENVIRONMENTAL: case BPA_EXITBPASTANDBY:
    case BPA_SETPUCONFIGURATIONINFO: case BPA_SENDCCININFO: case BPA_CORRELATEPCI:
    case BPA_MEMORYCOMMAND: case BPA_POWEROFFBOUNDRY: case BPA_POWERONBOUNDRY:
    case BPA_POWEROFFSTANDBY: case BPA_POLLBPA: case BPA_GETCAGEPOWERSTATUS:
    case BPA_GETFRUINFO: case BPA_SETFRAME:
        return new BPA_MSG;
    case BPA_READEEPROM: return new ReadEEPROM_MSG;
    case BPA_GETAVAILABLEFRUS: return new GetAvailableFRUs_MSG;
    case BPA_GETFRAME: return new GetFrame_MSG;

    // Three DCA commands use the base class; the others each get their own. A new DCA type left
    // out of both groups would fall to the default and come back as null.
    case DCA_CHASSISVPD: case DCA_RESET: case DCA_INITCOMPLETE: return new DCA_MSG;
    case DCA_ATTNSUPPORT: return new AttnSupport_MSG;
    case DCA_ATTNLIST: return new AttnList_MSG;
    case DCA_ATTNSETSTATE: return new AttnSetState_MSG;
    case DCA_ATTNGETSTATE: return new AttnGetState_MSG;
    case DCA_LEDSUPPORT: return new LedSupport_MSG;
    case DCA_LEDLIST: return new LedList_MSG;
    case DCA_LEDSETSTATE: return new LedSetState_MSG;
    case DCA_LEDGETSTATE: return new LedGetState_MSG;
    case DCA_RISERINVENTORY: return new RiserInventory_MSG;
    case DCA_SWJTAGREAD: return new SwJtagRead_MSG;
    case DCA_SWJTAGWRITE: return new SwJtagWrite_MSG;
    case DCA_SWJTAGMULTI: return new SwJtagMulti_MSG;
    case DCA_READFSM: return new DcaReadFsm_MSG;
    case DCA_WRITEFSM: return new DcaWriteFsm_MSG;
    case DCA_SWITCHPOWERSTATUS: return new SwitchPowerStat_MSG;
    case DCA_ASYNCACK: return new DcaAsyncAck_MSG;
    case DCA_RISERBIST: return new DcaRiserBist_MSG;

    // Types here get the plain CSP_MSG. Code that casts a message to one of the specific classes
    // below relies on this table, so moving a type between the groups must go together with the
    // code that uses it.
    case CSP_GETSMAERRORFILE: case CSP_READNOTIFICATIONSTATUS: case CSP_GETCECSTATUS:
    case CSP_GETCSPVERSION: case CSP_GETNODEVERSION: case CSP_GETESWFIRMWARELEVEL:
    case CSP_SETEVENTNOTE: case CSP_CLEARNOTE: case CSP_SETNOTE: case CSP_TKRSETEVENT:
        return new CSP_MSG;
    case CSP_GETSMALINKINFO: return new GetSmaLinkInfo_MSG;
    case CSP_GETSMAVPD: return new GetSmaVpd_MSG;
    case CSP_GETSMASTATE: return new GetSmaState_MSG;
    case CSP_SETSMASTATE: return new SetSmaState_MSG;
    case CSP_OPENREADTABLE: return new OpenReadTable_MSG;
    case CSP_OPENWRITETABLE: return new OpenWriteTable_MSG;
    case CSP_GETFILESIZE: return new GetFilesize_MSG;
    case CSP_READTBL: return new ReadTableEntries_MSG;
    case CSP_WRITETBL: return new WriteTableEntries_MSG;
    case CSP_CLOSETBL: return new CloseTableEntries_MSG;
    case CSP_ACCESSSCOMREG: return new SCOMRegister_MSG;
    case CSP_GETCECMTMS: return new GetCECMTMS_MSG;
    case CSP_GETCECLOCATIONCODE: return new GetCECLocationCode_MSG;
    case CSP_GETEVENTNOTIFICATION: return new GetEventNote_MSG;
    case CSP_GETFRAMENUMBER: return new GetFrameNumber_MSG;
    case CSP_SETFRAMENUMBER: return new SetFrameNumber_MSG;
    case CSP_SETLOCKVALUE: return new SetLockValue_MSG;
    case CSP_RESETSMA: return new ResetSma_MSG;
    case CSP_RECEIVESERVICEPACKET: return new ReceiveServicePacket_MSG;
    case CSP_SENDSERVICEPACKET: return new SendServicePacket_MSG;
    case CSP_VERIFYLINK: return new VerifyLink_MSG;
    case CSP_BEGINDOWNLOAD: return new CspBeginDownload_MSG;
    case CSP_ENDDOWNLOAD: return new CspEndDownload_MSG;
    case CSP_GETSYSINFO: return new GetCspSysInfo_MSG;
    case CSP_MPFATALDUMP: return new MpFatalDump_MSG;
    case CSP_TKRGETEVENT: return new TkrGetEvent_MSG;
    case CSP_GETTRACELOG: return new GetTraceLog_MSG;
    case CSP_GETPOLLFREQ: return new GetPollFreq_MSG;
    case CSP_GETCECTOD: return new GetCECTOD_MSG;
    case CSP_SETIPLDELAY: return new SetIplDelay_MSG;
    case CSP_VERIFYLINKDATA: return new VerifyLinkData_MSG;

    case AD_SWITCHCHIPATTENTION: return new SwChipAttn_MSG;
    case AD_RISERUNPLUG: return new RiserStatChg_MSG;
    // Both link events arrive as the same class; hw.msgtype is what separates a link coming up
    // from a lost signal.
    case AD_SWITCHLINKUP: case AD_NOSIGNAL: return new SwLinkStatChg_MSG;
    case AD_POWERONSEQUENCECOMPLETE: return new PowerComplete_MSG;
    case AD_MASTERDCAACTIVATED: return new MasterDCA_MSG;

    // The one AB_ type, made directly as BPA_ASYNC_MSG, while the AD_ types above and the AC_
    // types below have more specific classes.
    case AB_STATUSASYNC: return new BPA_ASYNC_MSG;

    // One class for each AC_ type, so here the class alone already identifies the event.
    case AC_SMACONFIGURED: return new SmaConfigured_MSG;
    case AC_SMATKRERROR: return new SmaTkrError_MSG;
    case AC_SMACSPERROR: return new SmaCspError_MSG;
    case AC_CECRECOVERED: return new CecRecovered_MSG;
    case AC_CECCHECKSTOP: return new CecCheckstop_MSG;
    case AC_SMACHECKSTOP: return new SmaCheckstop_MSG;
    case AC_CECMPFATAL: return new CecMpfatal_MSG;
    case AC_SERVICEPACKETATTN: return new ServicePacketAttn_MSG;
    case AC_SMAINITIALIZED: return new SmaInitialized_MSG;
    case AC_DOWNLOADBEGIN: return new CspDownloadBegin_MSG;
    case AC_DOWNLOADEND: return new CspDownloadEnd_MSG;
    case AC_IPLREADY: return new CspIplReady_MSG;
    case AC_PREDOWNLOAD: return new PreDownload_MSG;

    // Types whose messages are built by their senders (or by the packet
    // library for a class of its choosing), and unassigned values.
    default:
        // Null is a normal answer, not only a sign of a bad value, so callers must test the result
        // before they use it.
        return nullptr;
    }
}

}  // namespace

// Makes the same object as NewMSG but writes no trace, for a known type or an unknown one. Only
// the type is filled in: the rest of the header and the payload are as the constructor left them,
// and the caller has to put back whatever state it kept.
MSG* RemakeMSG(unsigned char type)
{
    MSG* m = makeFor(type);
    if (m != nullptr) m->hw.msgtype = type;
    return m;
}

// The new message belongs to the caller. Every call leaves one trace line: with the type's name on
// success, and without it when the type has no class, which is how the two can be told apart in
// the trace.
MSG* NewMSG(unsigned char type)
{
    MSG* m = makeFor(type);
    if (m == nullptr) {
        TKR_Glob::Trace("MSG* NewMSG(unsigned char)");
        // Returning here also keeps types without a class away from the MSG_TYPE_STRINGS lookup
        // below. The timing table's code treats 250 as the last index of that array, so a type
        // added to the switch needs an entry there as well.
        return nullptr;
    }
    // Set after construction so that it replaces whatever the constructor put there; for a class
    // shared by several types this is what makes the message the requested one.
    m->hw.msgtype = type;
    TKR_Glob::Trace("MSG* NewMSG(unsigned char)" + MSG_TYPE_STRINGS[type]);
    return m;
}
