#ifndef CSPINIT_H
#define CSPINIT_H

// Bring-up of one CEC's service processor and its eight adapters: link
// information, tables, download window, TOD roles. Held by value in
// TKR_Init::CSPInitList, one per frame and cage. INIT thread only.

#include <list>
#include <memory>
#include <vector>

#include "CspMpRegs.h"
#include "PktTbl_Init.h"
#include "SmaEvent.h"
#include "SwitchStates.h"

class CSP_MSG;
class CSP2_MSG;
class GetSmaLinkInfo_MSG;
class GetCspSysInfo_MSG;
class CspDownloadBegin_MSG;
class CspDownloadEnd_MSG;
class CspIplReady_MSG;
class SCOMRegister_MSG;
struct MP_Flags;

enum csp_state_t {
    CSP_INIT_IN_PROGRESS = 1, CSP_NO_SMAS = 2, CSP_INIT_ERRORS = 3, CSP_NO_SWITCHLINKS = 4,
    CSP_WAIT_FOR_READY = 5, CSP_TRACKING_DOWNLOAD = 6, CSP_INIT = 7,
};

class CSPInit : public SMAEvent {
public:
    // The object's own view of the CEC (the registry's is CecStates).
    enum cec_state_t {
        UNKNOWN = 0, INITIAL = 1, SMAS_CONFIGD = 2, DOWNLOAD = 3, TABLES_LOCKED = 4,
        IPL_READY = 5, IPL_DOWNLOAD = 6,
    };
    enum usage_t { INIT = 0, UCODE_DOWNLOAD = 1, TOD = 2 };

    // Location unchanged (TOD objects carry the adapter's chip).
    explicit CSPInit(loc_id_t loc);
    // The controller builds it with (0, 0, 1, frame, cage).
    CSPInit(unsigned int network, unsigned int plane, unsigned int type, unsigned int frame,
            unsigned int cage);
    CSPInit(const CSPInit& o) = default;
    CSPInit& operator=(const CSPInit& o) = default;
    ~CSPInit() override;

    void changeState(const char* caller, csp_state_t s);
    void changeCecState(const char* caller, cec_state_t s);
    static const char* StateStr(csp_state_t s);
    static const char* CecStateStr(cec_state_t s);
    // The adapters are configured: link information is asked for.
    void SMAConfigured();
    // 7 (RC_SMAS_EXIST) when adapters are present, 0 when none.
    int GetSMALinkInfoResp(GetSmaLinkInfo_MSG* m);
    void GetCspSysInfoResp(GetCspSysInfo_MSG* m);
    void TableOpenReadResp(CSP_MSG* m);
    void TableOpenWriteResp(CSP_MSG* m);
    void TableReadResp(CSP2_MSG* m);
    void TableWriteResp(CSP2_MSG* m);
    void TableCloseResp(CSP_MSG* m) override;
    void CspBeginDownloadResp(CSP_MSG* m) override;
    void SCOMregResp(CSP2_MSG* m) override;
    void BeginDownload(CspDownloadBegin_MSG* m);
    void EndDownload(CspDownloadEnd_MSG* m);
    // Gathers the switch updates it needs into switchUpdates.
    void IPL_Ready(CspIplReady_MSG* m);
    void ReadTakeoverData();
    void writeAdapterTODregs();
    void verifyMSSlist();
    const char* StateStr() const;
    const char* CecStateStr() const;
    void printACKs() override;
    // Sets pendingSendEnables to the number of updates gathered.
    void gatherSendEnableUpdates();
    // 0, or 18 when no table storage can be had.
    int createRegsLID();
    void SmaNeedRoutes();
    // Chip c's whole tables to the route manager as a late adapter's.
    void sendLateAdapter(unsigned c);
    // A step of the bring-up failed for good: CSP_INIT_ERRORS, and the
    // adapters whose tables were not committed are shown failed.
    void bringUpFailed(const char* caller, const char* step);
    // Adapters accepted by the link information whose tables are not yet
    // committed (shown POWERED_ON until then).
    bool tablesPending() const;
    // One more try of a failed link-information request: false once the
    // tries are used up.
    bool retryLinkInfo();
    bool AdapterInitTblFlagsChanged();
    bool RouteDownLoadCheckFlagsChanged();
    // 0 started, -1 image file missing.
    int writeAdapterUcode(const char* level);
    void readChipTODregs(unsigned int chip);
    // A TOD read of this CEC failed: its reads still due stop counting
    // towards the list's verification, and its bring-up fails.
    void todReadsFailed(const char* caller);
    void writeTODmasterRegs(loc_id_t adapter, unsigned char todId);
    void writeTODbackupRegs(loc_id_t adapter, unsigned char todId);
    void writeTODslaveRegs(loc_id_t adapter);

    // Table work inside the download window.
    void RegsLidWriteResp();
    int updateCSPscratchpad();
    void printCSPscratchpad();
    void resetCSPtables();

    // TOD registers.
    void sendTODreads();
    void TODMasterInitComplete(loc_id_t master_loc);
    void TODBackupInitComplete(bool tod_valid, loc_id_t backup_loc);
    void TODVerifyComplete(bool tod_valid, loc_id_t backup_loc);
    // Chip of the primary oscillator adapter, 8 = none.
    unsigned int selectPrimarySMA();
    // Seconds since 1970 written into a new master's TOD; tests set their own.
    static long long (*TODclock)();

    csp_state_t state = CSP_INIT_IN_PROGRESS;
    cec_state_t cec_state = UNKNOWN;
    usage_t usage_tag = INIT;
    unsigned short physid[8] = {4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095};
    bool OnboardTimed[8] = {};
    bool SwPortTimed[8] = {};
    bool functional[8] = {};
    unsigned short sma_present_mask = 0;
    bool SmaRemoved[8] = {};
    bool EPadded[8] = {};
    unsigned short network[8] = {};
    unsigned int primary_osc = 8;  // none
    int operationCount = 0;
    // The head line of the object's listing in the list clean-up, and what
    // it was made from: made again only when one of those changes.
    std::string listingHead, listingKey;   // the key: the head and the count
    int listingHeadOf[4] = {-1, -1, -1, -1};
    // Last values the trace throttles reported.
    bool lastRouteFlags[4] = {};
    unsigned int lastTblFlags[4] = {};
    unsigned int pendingSendEnables = 0;
    unsigned int pendingRcvrReads = 0;
    bool SendEnablesGathered = false;
    bool writeAdapterTOD = false;
    bool adapterUcodeDownloading = false;
    bool MP_FlagsLIDread = false;
    bool MP_RegsLIDvalid = false;
    bool RegsLidWriteInProgress = false;
    bool checkedForRouteDownload = false;
    // A table write of the bring-up failed: its adapters are not brought in
    // as late ones in a window of their own (a refused window is no such case).
    bool tablesFailed = false;
    bool TakeOverCheck = false;
    unsigned int TakeOverDataOutstanding = 0;
    bool rediscover = false;
    bool TODCheckBackupsFlag = false;
    bool TODMasterReWriteFlag = false;
    bool TODMasterNeedsCheckFlag = false;
    loc_id_t slave_loc;

    // Path-table-valid word of each adapter as read from MP_FLAGS.
    unsigned int RouteTableValid[8] = {};
    // The link information accepted the adapter and its INITIALIZED waits
    // for the commit of the CEC's tables.
    bool awaitingCommit[8] = {};
    // An adapter added to the running CEC: its own event object writes its
    // init-table block and then its scratchpad entry, and shows it
    // INITIALIZED.
    bool eventBringsIn[8] = {};
    // A configured adapter without its tables on the started CEC: sent to
    // the route manager as a late adapter, INITIALIZED once they are in.
    bool lateTables[8] = {};
    int linkInfoTries = 0;
    bool Recabled[8] = {};
    // The CEC's scratchpad, one entry per adapter (hides the base's one).
    SMAstate_t SMAstate[8];
    int RegsTableWriteErrors = 0;
    int UcodeTableWriteErrors = 0;
    int UcodeTableWriteCounts = 0;
    tod_type tod_personality = TOD_SLAVE;
    // The adapter microcode image file, owned.
    std::vector<char> buffer;
    unsigned int TODBackupInitPending = 0;
    unsigned int TODVerifyPending = 0;
    // TOD read vectors whose reply is not in, and of those the ones no
    // longer counted in the list's count of outstanding reads.
    unsigned int todReadsDue = 0;
    unsigned int todReadsUncounted = 0;
    bool TODMasterInitPending = false;

    // user1 of the begin-download request of a microcode download.
    static constexpr unsigned char UCODE_BEGIN = 48;

private:
    // A failed table reply: CSP_INIT_ERRORS and the window use given back.
    void tableFailed(const char* caller);
    // Open, read and close of one table, each awaited as an ACK.
    void readTable(unsigned file, unsigned offset, unsigned size, unsigned char user1);
    void regsWriteFailed(const char* caller);
    void writeReply(const char* caller, ACK_type_t kind, MSG* m);
    void mpFlagsRead(const MP_Flags& f, bool takeover);
    void scratchpadRead(const SMAstate_t (&entries)[8], bool takeover);
    // A good reply of the valid-flag write; the last one hands the
    // adapters to the route manager and gives the window use back.
    void flagsReply(const char* caller, bool close);
    // Microcode: the image blocks, their replies, the committed close.
    void writeUcodeImage();
    void ucodeBlockReply(CSP2_MSG* m);
    void ucodeCommitted();
};

// Adapters whose route download is to come: INITIALIZED once their route
// and path tables are in (checkTablesAwaited, at every step), left out of
// service when it failed.
extern std::list<loc_id_t> tablesAwaited;
void awaitTables(const loc_id_t& adapter);
void checkTablesAwaited();
// The adapter's whole tables to the route manager as a late adapter's;
// `handedOver`: a use of the CEC's window was taken for the route manager.
// A fresh chance of the CEC (its bring-up, its IPL) renews the tries of a
// download that fails.
void sendTablesAgain(const loc_id_t& adapter, bool handedOver, bool freshChance);
// The CEC is IPL-ready: its adapters whose tables a download left out (it
// failed or was cut off) go to the route manager as late adapters, awaited.
void retryTablesAtIpl(const loc_id_t& cec);

#endif
