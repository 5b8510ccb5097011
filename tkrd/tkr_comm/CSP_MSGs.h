#ifndef CSP_MSGS_H
#define CSP_MSGS_H

// Service-processor (CSP) reply and event classes. Multi-byte numbers in
// their payloads are big-endian.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "MP_Regs_Cmd.h"
#include "MSG.h"

// One adapter's link record of the link information reply: 72 bytes,
// big-endian on the wire; held in host order.
struct SmaLinkInfo {
    static constexpr size_t SIZE = 72;
    uint32_t smadevice = 0;
    uint32_t chipid = 0;
    uint64_t mac0a = 0;
    uint64_t mac0b = 0;
    uint64_t mac0status = 0;
    uint64_t mac1a = 0;
    uint64_t mac1b = 0;
    uint64_t mac1status = 0;
    uint32_t link0status = 0;
    uint32_t link1status = 0;
    uint32_t physid = 0;
    uint32_t pad1 = 0;

    static SmaLinkInfo decode(const uint8_t* in);
};

// Summary of one adapter chip's two links.
struct SMAlink_t {
    uint32_t device_num = 0;
    bool link0Timing = false;
    bool link1Timing = false;
    uint16_t physicalID_reg = 0;   // network in the top 4 bits, endpoint id below
    loc_id_t SMAloc;
    loc_id_t port0_nbr_loc;
    loc_id_t port1_nbr_loc;
    uint8_t port0_link_enable = 0;
    uint8_t port0_port_enable = 0;
    uint8_t port1_link_enable = 0;
    uint8_t port1_port_enable = 0;
    uint8_t port0_nbr_port = 0;
    uint8_t port1_nbr_port = 0;

    unsigned getEPid() const { return physicalID_reg & 0x0FFF; }
    unsigned getNetwork() const { return physicalID_reg >> 12; }
};

// CSP_GETSMALINKINFO (80): adapter masks (one bit per adapter, counted from
// the most significant bit at MSG::ChipToDev) and one record per functional
// adapter.
class GetSmaLinkInfo_MSG : public CSP2_MSG {
public:
    ~GetSmaLinkInfo_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;

    unsigned isPresent(unsigned chip) const;
    unsigned isFunctional(unsigned chip) const;
    // Fills `out` from record `index` (not a chip number); false, with `out`
    // untouched, when there is no such record.
    bool Extract(unsigned index, SMAlink_t& out) const;

    uint32_t SMApresent = 0;
    uint32_t SMAfunctional = 0;
    std::vector<SmaLinkInfo> smainfo;
};

class GetSmaVpd_MSG : public CSP_MSG {
public:
    ~GetSmaVpd_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint8_t VPData[256] = {};
};

class GetSmaState_MSG : public CSP_MSG {
public:
    ~GetSmaState_MSG() override = default;
};

class SetSmaState_MSG : public CSP_MSG {
public:
    ~SetSmaState_MSG() override = default;
};

// Table access. The request keeps what its caller needs of it.

class OpenReadTable_MSG : public CSP_MSG {
public:
    ~OpenReadTable_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint32_t fileid = 0;
    uint32_t filesize = 0;
};

class OpenWriteTable_MSG : public CSP_MSG {
public:
    ~OpenWriteTable_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint32_t fileid = 0;
    uint32_t realoffset = 0;   // offset after the per-adapter region rule
};

class GetFilesize_MSG : public CSP_MSG {
public:
    ~GetFilesize_MSG() override = default;
};

class GetSmaErrors_MSG : public CSP_MSG {
public:
    ~GetSmaErrors_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::list<uint32_t> fileids;
};

// dataoffset points into this message's own payload (null until decoded);
// a copy points into the copy's payload.
class ReadTableEntries_MSG : public CSP2_MSG {
public:
    ReadTableEntries_MSG() = default;
    ReadTableEntries_MSG(const ReadTableEntries_MSG& o);
    ReadTableEntries_MSG& operator=(const ReadTableEntries_MSG& o);
    ~ReadTableEntries_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint32_t fileid = 0;
    uint32_t realoffset = 0;
    uint8_t* dataoffset = nullptr;
    uint32_t bytecount = 0;
};

class WriteTableEntries_MSG : public CSP2_MSG {
public:
    ~WriteTableEntries_MSG() override = default;
    void Decode() override;
    uint32_t ParkWord() const override { return fileid; }
    void Remade(uint32_t word) override { fileid = word; }
    void dump(std::ostream& os) const override;
    uint32_t fileid = 0;
};

class CloseTableEntries_MSG : public CSP_MSG {
public:
    ~CloseTableEntries_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint32_t fileid = 0;
};

class SCOMRegister_MSG : public CSP2_MSG {
public:
    ~SCOMRegister_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::vector<MP_Regs_Cmd_t> scomlist;   // host order
};

// CEC identity and state. Texts are copied out of the payload, bounded by
// the reply, so they never depend on a terminator the peer may not send.

class GetCECMTMS_MSG : public CSP_MSG {
public:
    ~GetCECMTMS_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    char mtms[16] = {};
    std::string machine;
    std::string sn;
};

class GetCECLocationCode_MSG : public CSP_MSG {
public:
    ~GetCECLocationCode_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    std::string locode;
    uint8_t physical_uid = 0;
    uint8_t cage = 0;
};

class GetEventNote_MSG : public CSP_MSG {
public:
    ~GetEventNote_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint32_t events = 0;
    uint32_t handler = 0;
};

class TkrGetEvent_MSG : public CSP_MSG {
public:
    ~TkrGetEvent_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint32_t events = 0;
    uint32_t handler = 0;
};

class GetFrameNumber_MSG : public CSP_MSG {
public:
    ~GetFrameNumber_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint16_t frame = 0;
};

class SetFrameNumber_MSG : public CSP_MSG {
public:
    ~SetFrameNumber_MSG() override = default;
};

class SetLockValue_MSG : public CSP_MSG {
public:
    ~SetLockValue_MSG() override = default;
};

class ResetSma_MSG : public CSP_MSG {
public:
    ~ResetSma_MSG() override = default;
};

class ReceiveServicePacket_MSG : public CSP_MSG {
public:
    ~ReceiveServicePacket_MSG() override = default;
};

class SendServicePacket_MSG : public CSP_MSG {
public:
    ~SendServicePacket_MSG() override = default;
};

class VerifyLink_MSG : public CSP_MSG {
public:
    ~VerifyLink_MSG() override = default;
};

class CspBeginDownload_MSG : public CSP_MSG {
public:
    ~CspBeginDownload_MSG() override = default;
};

class CspEndDownload_MSG : public CSP_MSG {
public:
    ~CspEndDownload_MSG() override = default;
};

// CSP_GETSYSINFO (113).
class GetCspSysInfo_MSG : public CSP_MSG {
public:
    ~GetCspSysInfo_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    unsigned isReady(unsigned chip) const;
    unsigned adapters_ready() const { return (stateInfo >> 7) & 1; }
    unsigned past_download_window() const { return (stateInfo >> 6) & 1; }
    unsigned csp_table_access() const { return (stateInfo >> 5) & 1; }
    uint8_t stateInfo = 0;
    uint32_t adapter_ready = 0;
};

class MpFatalDump_MSG : public CSP_MSG {
public:
    ~MpFatalDump_MSG() override = default;
};

class GetTraceLog_MSG : public CSP2_MSG {
public:
    ~GetTraceLog_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint16_t size = 0;   // the log itself stays in the payload
};

class GetPollFreq_MSG : public CSP_MSG {
public:
    ~GetPollFreq_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint16_t freq = 0;
    uint8_t timeout = 0;
    uint8_t stat = 0;
    std::string lumoname;
};

class GetCECTOD_MSG : public CSP_MSG {
public:
    ~GetCECTOD_MSG() override = default;
    void Decode() override;
    void dump(std::ostream& os) const override;
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t min = 0;
    uint8_t sec = 0;
};

class SetIplDelay_MSG : public CSP_MSG {
public:
    ~SetIplDelay_MSG() override = default;
    void dump(std::ostream& os) const override;
};

class VerifyLinkData_MSG : public CSP_MSG {
public:
    ~VerifyLinkData_MSG() override = default;
};

// Events: all carry the CSP_ATTN envelope and decode as the family.
#define LUMO_CSP_EVENT(cls)                      \
    class cls : public CSP_ASYNC_MSG {           \
    public:                                      \
        ~cls() override = default;               \
    };
LUMO_CSP_EVENT(SmaConfigured_MSG)
LUMO_CSP_EVENT(SmaTkrError_MSG)
LUMO_CSP_EVENT(SmaCspError_MSG)
LUMO_CSP_EVENT(CecRecovered_MSG)
LUMO_CSP_EVENT(CecCheckstop_MSG)
LUMO_CSP_EVENT(SmaCheckstop_MSG)
LUMO_CSP_EVENT(CecMpfatal_MSG)
LUMO_CSP_EVENT(ServicePacketAttn_MSG)
LUMO_CSP_EVENT(SmaInitialized_MSG)
LUMO_CSP_EVENT(CspDownloadBegin_MSG)
LUMO_CSP_EVENT(CspDownloadEnd_MSG)
LUMO_CSP_EVENT(CspIplReady_MSG)
LUMO_CSP_EVENT(PreDownload_MSG)
#undef LUMO_CSP_EVENT

#endif
