#ifndef SMAEVENT_H
#define SMAEVENT_H

// Event object of one adapter (event id = its chip): a new adapter brought
// into service, a recabled adapter's scratchpad, error enables. Held by
// value in TKR_Init::SMAEventList, found by frame, cage and chip. Base of
// CSPInit. INIT thread only.

#include <list>
#include <memory>
#include <string>

#include "CspMpRegs.h"
#include "DeviceDB.h"
#include "HwWire.h"
#include "SwitchStates.h"

class MSG;
class CSP_MSG;
class CSP2_MSG;

// Kinds of outstanding acknowledgement of the service-processor objects.
enum ACK_type_t {
    TBL_OPEN = 0, TBL_READ = 1, TBL_WRITE = 2, TBL_CLOSE = 3, SCOM_READ = 4,
    SCOM_WRITE = 5, GET_LINK = 6, GET_SYS = 7, BEGIN_DLOAD = 8, END_DLOAD = 9,
};
constexpr unsigned ACK_TYPES = 10;

class SMAEvent {
public:
    // Correlators: replies to an event object, a table write's close, and
    // the configuration writes whose replies are only traced.
    static constexpr unsigned char USER1_EVENT = 0x80;
    static constexpr unsigned char USER1_EVENT_CLOSE = 0x88;
    static constexpr unsigned char USER1_TRACED = 0x10;
    // Seconds of the download window this object asks for.
    static constexpr unsigned short WINDOW_SECONDS = 1800;

    SMAEvent() = default;
    explicit SMAEvent(loc_id_t loc);
    SMAEvent(const SMAEvent& o);
    SMAEvent& operator=(const SMAEvent& o);
    virtual ~SMAEvent() = default;

    // Writes the adapter's 8-byte scratchpad entry to table 7.
    void updateScratchpad();
    // Reports a failed service-processor reply of the object.
    void CSPpktError(MSG* m);
    void removeACK(ACK_type_t type, unsigned int value);
    bool findACK(ACK_type_t type, unsigned int value) const;
    void addACK(ACK_type_t type, unsigned int value);
    bool OutstandingAcks() const;
    virtual void printACKs();
    // True when `head` or the acknowledgement lists differ from what the
    // last call saw: a listing repeated every step shows only changes.
    bool listingChanged(const std::string& head);
    virtual void TableCloseResp(CSP_MSG* m);
    // An open-write or write reply of table `table`: a failure is reported,
    // and one of the init table keeps the adapter out of service.
    void eventWriteResp(MSG* m, unsigned table);
    virtual void CspBeginDownloadResp(CSP_MSG* m);
    virtual void SCOMregResp(CSP2_MSG* m);
    // Queues the SCOM writes that switch on the adapter's error reporting.
    void enableSmaErrors();
    // Once per object: brings an adapter found after initialisation into
    // service.
    void bringInNewSMA();
    // 0, 1 no network or scn, 10 no endpoint id, else the endpoint map's
    // error.
    int writeConfigRegs();
    // 0, 18 no storage for the table.
    int updateRegsLID();
    void setupSendEnableUpdate(unsigned int sma);

    loc_id_t locid;
    // Owned; a copy of the object gets its own copy of the table.
    std::unique_ptr<MP_Regs> AdapInitTbl;
    swUpdateList NodePortUpdates;
    swUpdateList switchUpdates;
    // Changed only through addACK and removeACK, which count the changes.
    std::list<unsigned int> ack_list[ACK_TYPES];
    unsigned ackChanges = 0;
    SMAstate_t SMAstate;
    unsigned int eventType = 0;  // 1 new adapter, 2 recabled adapter
    bool eventInProgress = false;
    unsigned char eventId = 0;
    // The begin-download requests of this object whose answer is due: an
    // answer comes back as the request itself, and one that is not in here
    // answers an earlier object of the CEC.
    std::list<const MSG*> beginsSent;
    // The request just built on `pkt` is one of them.
    void noteBeginSent();
    // True, once, for an answer of one of them.
    bool takeBeginAnswer(const MSG* m);
    bool downloadWindowOpened = false;  // this object holds a use of the CEC's window
    unsigned windowGen = 0;             // the generation of that use (CecStates)
    bool initTableFailed = false;       // an open or write of the adapter's init-table block failed
    // What listingChanged last saw (kept as it is: comparing is cheaper
    // than writing it out at every step).
    bool listingShown = false;
    std::string shownHead;
    std::list<unsigned int> shownAcks[ACK_TYPES];
    unsigned shownChanges = 0;          // ackChanges when they were last compared
    int shownCecState = -1;             // the registry state last traced for a new adapter

protected:
    // One line per non-empty acknowledgement list.
    void traceAckLists() const;
    // Gives back the object's window use; the last user ends the window.
    void releaseWindow();

private:
    // A new adapter's init-table block is committed: its scratchpad entry,
    // its link statuses, and its routes (TK_SMALINKUP).
    void initTableCommitted();
};

#endif
