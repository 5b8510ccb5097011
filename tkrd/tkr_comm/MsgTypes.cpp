/*
 * Turns the numeric message types, queue numbers and return codes of the message layer into
 * readable text. The two arrays are indexed directly, so an index must be checked before use; the
 * type names run from 0 to 250, and the number after each row is the index of its first entry. The
 * functions below take a code and overwrite the caller's string, falling back to a fixed text for
 * a code they do not know. The arrays are filled during static initialisation, so static
 * constructors in other files cannot count on them, while each map is built on the first call of
 * its function.
 */
#include "MsgTypes.h"

#include <map>

// Unassigned values get a filler name: "0x" below 128, "0X" from 128 on,
// as the logs have always shown them.
const std::string MSG_TYPE_STRINGS[MAX_MSG_TYPES] = {
    "MSG_ILLEGAL", "HS_REGISTRATION", "HS_QUERYBPA", "HS_QUERYCSP",  // 0
    "HS_RAW", "HS_BPAUP", "HS_CSPUP", "HS_BPADOWN",  // 4
    "HS_CSPDOWN", "HS_QUERYKAVU", "0x0A_RESERVED", "0x0B_RESERVED",  // 8
    "0x0C_RESERVED", "0x0D_RESERVED", "0x0E_RESERVED", "0x0F_RESERVED",  // 12
    "BPA_TYPEMODELSERIAL", "BPA_SETVOLTAGEBIAS", "BPA_READEEPROM", "BPA_WRITEEPROM",  // 16
    "BPA_GETBPASTATUS", "BPA_NOOP", "BPA_DEACTIVATEPOWERFRU", "BPA_ACTIVATEPOWERFRU",  // 20
    "BPA_READVOLTAGECURRENT", "BPA_READVOLTAGEVOLTS", "BPA_SETAMDSPEED", "BPA_GETAMDSPEED",  // 24
    "BPA_CALIBRATETHERMAL", "BPA_LEDCONTROL", "BPA_GETAVAILABLEFRUS", "BPA_GETCONFIGUREDFRUS",  // 28
    "BPA_GETDOWNLOADABFRUS", "BPA_TRANSLATETOPORTADDRESS", "BPA_GETENVIRONMENTAL", "BPA_EXITBPASTANDBY",  // 32
    "BPA_SETPUCONFIGURATIONINFO", "BPA_SENDCCININFO", "BPA_CORRELATEPCI", "BPA_MEMORYCOMMAND",  // 36
    "BPA_POWEROFFBOUNDRY", "BPA_POWERONBOUNDRY", "BPA_POWEROFFSTANDBY", "BPA_POLLBPA",  // 40
    "BPA_GETCAGEPOWERSTATUS", "BPA_GETFRUINFO", "BPA_GETFRAME", "BPA_SETFRAME",  // 44
    "0x30_RESERVED", "DCA_ATTNSUPPORT", "DCA_ATTNLIST", "DCA_ATTNSETSTATE",  // 48
    "DCA_ATTNGETSTATE", "DCA_LEDSUPPORT", "DCA_LEDLIST", "DCA_LEDSETSTATE",  // 52
    "DCA_LEDGETSTATE", "0x39_RESERVED", "0x3A_RESERVED", "0x3B_RESERVED",  // 56
    "0x3C_RESERVED", "0x3D_RESERVED", "0x3E_RESERVED", "0x3F_RESERVED",  // 60
    "DCA_RISERINVENTORY", "DCA_SWJTAGREAD", "DCA_SWJTAGWRITE", "DCA_SWJTAGMULTI",  // 64
    "DCA_READFSM", "DCA_WRITEFSM", "DCA_CHASSISVPD", "DCA_RESET",  // 68
    "DCA_SWITCHPOWERSTATUS", "DCA_INITCOMPLETE", "DCA_ASYNCACK", "DCA_RISER_BIST",  // 72
    "DCA_SWJTAGMASK", "DCA_READRISERI2C", "0x4E_RESERVED", "0x4F_RESERVED",  // 76
    "CSP_GETSMALINKINFO", "CSP_GETTKRINFO", "CSP_GETSMAVPD", "CSP_GETSMASTATE",  // 80
    "CSP_SETSMASTATE", "CSP_OPENREADTABLE", "CSP_OPENWRITETABLE", "CSP_GETFILESIZE",  // 84
    "CSP_GETSMAERRORFILE", "CSP_READTBL", "CSP_WRITETBL", "CSP_CLOSETBL",  // 88
    "CSP_ACCESSSCOMREG", "CSP_GETCECMTMS", "CSP_GETCECLOCATIONCODE", "CSP_GETEVENTNOTIFICATION",  // 92
    "CSP_READNOTIFICATIONSTATUS", "CSP_GETCECSTATUS", "CSP_GETCSPVERSION", "CSP_GETNODEVERSION",  // 96
    "CSP_GETESWFIRMWARELEVEL", "CSP_GETFRAMENUMBER", "CSP_SETFRAMENUMBER", "CSP_SETLOCKVALUE",  // 100
    "CSP_SETEVENTNOTE", "CSP_CLEARNOTE", "CSP_SETNOTE", "CSP_RESETSMA",  // 104
    "CSP_RECEIVESERVICEPACKET", "CSP_SENDSERVICEPACKET", "CSP_VERIFYLINK", "CSP_BEGINDOWNLOAD",  // 108
    "CSP_ENDDOWNLOAD", "CSP_GETSYSINFO", "CSP_MPFATALDUMP", "CSP_TKRGETEVENT",  // 112
    "CSP_TKRSETEVENT", "CSP_GETTRACELOG", "CSP_GETPOLLFREQ", "CSP_GETCECTOD",  // 116
    "CSP_SETIPLDELAY", "CSP_VERIFYLINKDATA", "0x7A_RESERVED", "0x7B_RESERVED",  // 120
    "0x7C_RESERVED", "0x7D_RESERVED", "0x7E_RESERVED", "0x7F_RESERVED",  // 124
    "AH_VPORTDOWN", "AH_NEWBPA", "AH_NEWCSP", "AD_SWITCHCHIPATTENTION",  // 128
    "AD_RISERUNPLUG", "AD_SWITCHLINKUP", "AD_NOSIGNAL", "AD_POWERONSEQUENCECOMPLETE",  // 132
    "AD_MASTERDCAACTIVATED", "0X89_RESERVED", "0X8A_RESERVED", "0X8B_RESERVED",  // 136
    "0X8C_RESERVED", "0X8D_RESERVED", "0X8E_RESERVED", "AB_STATUSASYNC",  // 140
    "AC_SMACONFIGURED", "AC_SMATKRERROR", "AC_SMACSPERROR", "AC_CECRECOVERED",  // 144
    "AC_CECCHECKSTOP", "AC_SMACHECKSTOP", "AC_CECMPFATAL", "AC_SERVICEPACKETATTN",  // 148
    "AC_SMAINITIALIZED", "AC_DOWNLOADBEGIN", "AC_DOWNLOADEND", "AC_IPLREADY",  // 152
    "AC_PREDOWNLOAD", "AC_RESETWARN", "0X9E_RESERVED", "0X9F_RESERVED",  // 156
    "TK_INTERNAL", "TK_FRUINFO", "TK_NEWSSP", "TK_NEWCSP",  // 160
    "TK_CHKCSPERR", "TK_MLTDOWNLOAD", "TK_NEWADAPTER", "TK_CHANGETOQMV",  // 164
    "TK_TKREXIT", "TK_GENERATEIDEALROUTES", "TK_SMANEEDSROUTES", "TK_SMARECABLE",  // 168
    "TK_SMALINKUP", "TK_SMALINKDOWN", "TK_SWITCHLINKUP", "TK_SWITCHLINKDOWN",  // 172
    "TK_MSSLISTCHANGE", "TK_SMAPATHERR", "TK_SMAROUTEPARITYERR", "TK_WRAPTEST_START",  // 176
    "TK_LINKVERI_START", "TK_LINECONT_START", "TK_CHANGE_UCODE", "TK_SYS_SCRIPT",  // 180
    "TK_SYS_DUMPSTATE", "TK_SYS_LOCKQ", "TK_SYS_UNLOCKQ", "TK_VPORTDOWN",  // 184
    "TK_SWITCHPOWEROFF", "TK_SMAPATHCHK", "TK_SMANOTUSED", "TK_RESETSWITCHERRORS",  // 188
    "TK_MLT_STATUS", "TK_PATH_STATUS", "TK_ROUTE_STATUS", "TK_RESETCREDITCOUNT",  // 192
    "TK_CHECKTHREADS", "TK_INIT_WORK", "0XC6_RESERVED", "0XC7_RESERVED",  // 196
    "0XC8_RESERVED", "0XC9_RESERVED", "0XCA_RESERVED", "0XCB_RESERVED",  // 200
    "0XCC_RESERVED", "0XCD_RESERVED", "0XCE_RESERVED", "0XCF_RESERVED",  // 204
    "0XD0_RESERVED", "0XD1_RESERVED", "0XD2_RESERVED", "0XD3_RESERVED",  // 208
    "0XD4_RESERVED", "0XD5_RESERVED", "0XD6_RESERVED", "0XD7_RESERVED",  // 212
    "0XD8_RESERVED", "0XD9_RESERVED", "0XDA_RESERVED", "0XDB_RESERVED",  // 216
    "0XDC_RESERVED", "0XDD_RESERVED", "0XDE_RESERVED", "0XDF_RESERVED",  // 220
    "EXT_DEVICE_TABLE", "EXT_LINK_TABLE", "EXT_NETWORK_TABLE", "EXT_TKR_EXIT",  // 224
    "EXT_POWER_ON", "EXT_POWER_OFF", "EXT_POWER_ENV", "EXT_LIST_KAVU",  // 228
    "EXT_LINK_TEST", "EXT_LINE_TEST", "EXT_TOOL_TEST", "EXT_CABLE_TEST",  // 232
    "EXT_ADAPTER_TEST", "EXT_RISER_TEST", "EXT_START_WRAP", "EXT_CANCEL_WRAP",  // 236
    "EXT_HW_INFO", "EXT_RPM_VERSION", "EXT_CHANGE_UCODE", "EXT_LIST_UCODE",  // 240
    "EXT_SWITCH_STATISTICS", "EXT_VERIFY_MODE", "EXT_RESET_ERROR", "EXT_GET_COMP",  // 244
    "EXT_ROUTE_TABLE_STATUS", "EXT_PATH_TABLE_STATUS", "EXT_MLT_TABLE_STATUS",  // 248
};

// Indexed by queue number in the same order as the names in PktLib::Qstr, so a change of order
// must be made in both. Entries 0 to 8 are the real queues, for example 5 gives " for EXT_MSGQ";
// entry 9 is the text for a bad number. Nothing maps a bad number to 9 here: whoever indexes must
// do that first. The leading blank lets the text follow a type name directly.
const std::string QID_STRINGS[10] = {
    " for OUTPUT_MSGQ", " for INIT_MSGQ",  " for RECOV_MSGQ", " for ROUTE_MSGQ",
    " for DIAGS_MSGQ",  " for EXT_MSGQ",   " for SYS_MSGQ",   " for INPUT_MSGQ",
    " for COMM_MSGQ",   " for ILLEGAL MSGQ",
};

namespace {

// Returns a pointer, not a copy: either the map's literal or the `unknown` passed in. Both stay
// valid after the call because the callers in this file pass string literals; a pointer into a
// temporary string would not.
const char* lookup(const std::map<int, const char*>& texts, int key, const char* unknown)
{
    // find() leaves the map as it is. operator[] would add an empty entry for each unknown key and
    // does not compile on a const map, which is also what lets several threads search at once.
    auto it = texts.find(key);
    return it == texts.end() ? unknown : it->second;
}

}  // namespace

// Text for the layer's own return code, the one kept in a message's returncode, as opposed to the
// status a device puts in its reply. Codes 6, 7 and 8 only say which kind of device reported an
// error; the detail comes from the BPA, CSP or DCA function below, given the device's status.
void MSG_Err_String(int code, std::string& text)
{
    // 11 (aborted transaction) has never had a text of its own.
    static const std::map<int, const char*> texts = {
        {0, "MSG Good"},
        {1, "MSG Hardware Server Error"},
        {2, "MSG Timed out Error"},
        {3, "MSG Not QMV Error"},
        {4, "MSG serial port down Error"},
        {5, "MSG has unknown remote Error"},
        {6, "MSG has a BPA Error"},
        {7, "MSG has a CSP Error"},
        {8, "MSG has a DCA Error"},
        {9, "MSG has a Commun Construction or Decoding Error"},
        {10, "MSG has a Pktlib parameters Error"},
    };
    // Assignment replaces what the caller's string held, so one string can be reused for many
    // codes. Code 11 finds no entry and gets the fallback, as a negative code would.
    text = lookup(texts, code, "MSG with unknown Error!!!");
}

// Text for the status of a BPA reply. Known failures start with "BPA Error - ", the fallback with
// "ERROR BPA PACKET!!!", so a log search for only one of them misses the other kind.
void BPA_Err_String(int status, std::string& text)
{
    // Keys are byte values from 0 to 0xFF held in an int, so a status must be widened without its
    // sign: 0x81 has to arrive as 129. Read through a signed char it would arrive as -127, match
    // nothing and get the fallback.
    static const std::map<int, const char*> texts = {
        {0x00, "Successful BPA reply"},
        {0x21, "BPA Error - Cage Not Present"},
        {0x22, "BPA Error - FRU Not Present"},
        {0x23, "BPA Error - Invalid Power Boundry in command"},
        {0x32, "BPA Error - Requested FRUId doesn't respond"},
        {0x34, "BPA Error - Internal Power/Thermal System Fault"},
        {0x43, "BPA Error - FRUID can't do this operation"},
        {0x45, "BPA Error - DCA has run out of app table slots"},
        {0x46, "BPA Error - FRU doesn't have downloadable code"},
        {0x47, "BPA Error - FRU doesn't have downloadable table"},
        {0x48, "BPA Error - BPC has no translation data"},
        {0x49, "BPA Error - Boot sector FRU Type Not Known"},
        {0x4A, "BPA Error - Error in Command sent"},
        {0x4B, "BPA Error - BPA cage/drawer not in correct state for command"},
        {0x52, "BPA Error - BPA in Mic LIC mode, rety command"},
        {0x55, "BPA Error - BPA is rebooting, rety command"},
        {0x58, "BPA Error - BPA buffer full, rety command"},
        {0x73, "BPA Error - Requested Log Not Available"},
        {0x81, "BPA Error - Data Request out of VPD range"},
        {0x85, "BPA Error - VPD Data has bad checksum"},
        {0x86, "BPA Error - SEEPROM fails checksum test after write"},
        {0x87, "BPA Error - Could not determine chassis VPD"},
        {0x90, "BPA Error - BPC not handling other commands yet"},
        {0x92, "BPA Error - BPC not complete initializing"},
        {0x94, "BPA Error - ADPuP Communcation Problem"},
        {0x95, "BPA Error - BPC LIC detected Error (Comm or DC Volts)"},
        {0x9C, "BPA Error - Command rejected, thermal sensors are being calibrated"},
    };
    // The fallback does not contain the number. For a status such as 0x24, which has no entry, the
    // caller has to log the value itself if it is to be known later.
    text = lookup(texts, status, "ERROR BPA PACKET!!! Unknown error return code.");
}

// The DCA status has no table: 0 is good, and 1 and 0xFF give the same error text, so the number
// is lost unless the caller logs it too.
void DCA_Err_String(int status, std::string& text)
{
    // The two literals differ in length, but both decay to const char*, which gives the
    // conditional one common type to assign from.
    text = status == 0 ? "Good DCA packet" : "ERROR DCA PACKET!!! Unknown error return code.";
}

// Text for the status of a CSP reply. A status other than 0 is not always a failure: 0x08 stands
// for a successful asynchronous status, so callers must not judge success by comparing with 0
// alone.
void CSP_Err_String(int status, std::string& text)
{
    // The keys have gaps, for example 0x05, 0x0A and 0x0B, which get the fallback. 0xBF and 0xCF
    // share one text, so a text cannot be turned back into its code. A duplicate key would be
    // dropped silently, the first entry winning, so check for an existing one before adding a
    // line.
    static const std::map<int, const char*> texts = {
        {0x00, "Successful CSP command successful"},
        {0x01, "INVALID COMMAND - Opcode not suppported"},
        {0x02, "NO SUCH OBJECT - Object of command unknown"},
        {0x03, "INVALID DATA IN COMMAND"},
        {0x04, "INVALID COMMAND SEQUENCE - CEC state prevents command from being performed at this time"},
        {0x06, "COMMAND FAILED"},
        {0x07, "COMMAND TIMED OUT"},
        {0x08, "ASYNC STATUS-  successful"},
        {0x09, "TERMINAL BUFFER FULL"},
        {0x0C, "FUNCTION DISABLED - command valid but function disabled"},
        {0x0D, "FUNCTION BUSY - command valid, but can't be performed CSP busy doing a similar function"},
        {0x0E, "FILE I/O Alignment Exception"},
        {0x0F, "FILE ALREADY OPEN FOR WRITE"},
        {0x10, "TERMINAL UPSTREAM STATUS"},
        {0x11, "OUTSIDE SMA UPDATE WINDOW"},
        {0x12, "ALREADY IN SMA UPDATE WINDOW"},
        {0x69, "RESERVED - code reserved for CSP event handling"},
        {0xBF, "RESERVED - code reserved for provider usage"},
        {0xCF, "RESERVED - code reserved for provider usage"},
        {0xEC, "422 port ECHO Error"},
        {0xFF, "COMMAND BUSY - CSP Locked by another Kavu"},
    };
    // As for the BPA, the status must be the unsigned byte: 0xFF is found as 255, while -1 ends up
    // here with the fallback.
    text = lookup(texts, status, "ERROR CSP PACKET!!! Unknown error return code.");
}

// Text for an error code of the hardware server. Unlike the four functions above it has no text
// for success: 0 gives the unknown error text, so call it only once an error is known.
void HWSVR_Err_String(int code, std::string& text)
{
    // These keys are decimal and start at 1000, clear of the byte-sized statuses above; 1003 gives
    // "HS BAD VPORT".
    static const std::map<int, const char*> texts = {
        {1000, "HS INVALUD PACKET"},
        {1001, "HS INVALUD MAJOR OPCODE"},
        {1002, "HS INVALUD MINOR OPCODE"},
        {1003, "HS BAD VPORT"},
        {1004, "HS MSG TIME OUT"},
        {1005, "HS BPA REJECT PACKET"},
        {1006, "HS BPA REJECT BUSY"},
        {1007, "HS FULL REGISTRATION LIST"},
        {1008, "HS DUPLICATE REGISTRATION"},
    };
    // Anything outside 1000 to 1008 ends here, including a device status passed to this function
    // by mistake.
    text = lookup(texts, code, "ERROR FROM THE Hardware Server!!! Unknown error return code.");
}
