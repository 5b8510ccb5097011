#ifndef PKTTBL_COMMANDS_H
#define PKTTBL_COMMANDS_H

// The command classes of the test-script interpreter, one per keyword.
// Members hold the arguments of the last execution; they live as long as
// the run's table. Every hardware command addresses PktTbl::testloc (with
// its chip replaced where a command names one).
//
//   PktTbl_Control.cpp  interpreter control and event injection
//   PktTbl_Dca.cpp      switch-board (DCA) requests
//   PktTbl_Bpa.cpp      frame power-controller (BPA) requests
//   PktTbl_Csp.cpp      service-processor (CSP) requests
//   PktTbl_Tables.cpp   table files, SCOM registers, adapter init tables

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "DCA_MSGs.h"
#include "PktTbl.h"

// The test location with its chip field replaced by the low four bits of
// `chip`.
loc_id_t testlocChip(uint32_t chip);
// Adapter device number of adapter chip 0-7 (2, 3, 6, 7, 8, 9, 12, 13);
// 255 for any other value.
uint32_t adapterDev(uint32_t chip);
// The reply's text from payload byte `offset` to its first zero byte, and
// its big-endian word at `offset`; both stay inside the payload.
std::string replyText(const MSG& m, size_t offset);
uint32_t replyWord(const MSG& m, size_t offset);
// The first arguments into `members`, in order, each kept to the width of
// its member; 1 when the line carries fewer.
template <class... T>
int takeArgs(const CmdArgs& args, T&... members) {
    if (args.size() < sizeof...(T)) return 1;
    size_t i = 0;
    ((members = static_cast<T>(args[i++])), ...);
    return 0;
}
// The low 8 bits of every argument, in order.
std::vector<uint8_t> lowBytes(const CmdArgs& args);

// A command that takes no arguments.
#define LUMO_PLAIN_CMD(cls)                 \
    class cls : public Command {            \
    public:                                 \
        int execute(CmdArgs args) override; \
    };
// A command with arguments of its own.
#define LUMO_ARGS_CMD(cls, members)         \
    class cls : public Command {            \
    public:                                 \
        int getargs(CmdArgs args) override; \
        int execute(CmdArgs args) override; \
        members                             \
    };

// ---- interpreter control
LUMO_PLAIN_CMD(CommentCmd)
LUMO_PLAIN_CMD(ExitCmd)
LUMO_PLAIN_CMD(StopCmd)
LUMO_ARGS_CMD(SetCmd, )
LUMO_ARGS_CMD(SleepCmd, int secs = 0;)
LUMO_ARGS_CMD(LoopCmd, )
LUMO_ARGS_CMD(QueueCmd, int qid = 0; uint8_t msgtype = 0;)
LUMO_ARGS_CMD(EndianCmd, uint32_t format = 0; uint8_t bytes[8] = {};)

// ---- event injection onto the RECOV queue
LUMO_ARGS_CMD(SwAttnCmd, uint16_t chip = 0; uint32_t fecr = 0; uint16_t reg = 0;
              uint32_t value = 0;)

// The six service-processor events share their fill; the subclasses give
// the class, the type and the texts.
class CspEventCmd : public Command {
public:
    int execute(CmdArgs args) override;
    uint32_t sma = 0;
    uint8_t cspi = 0;

protected:
    virtual CSP_ASYNC_MSG* make() const = 0;
    virtual uint8_t type() const = 0;
    virtual uint16_t length() const = 0;
    virtual uint8_t alert() const = 0;
    virtual uint8_t datasize() const = 0;
    virtual uint32_t prdchipField() const = 0;
    virtual uint32_t prdsigField() const = 0;
    virtual uint32_t fileid() const { return 0; }
    virtual uint32_t prdText() const = 0;   // the number after " PRD-TKR "
    virtual const char* text() const = 0;   // up to " - Sma"
};

// SMATKR, SMACSP, NONSMA: a 16-bit PRD word.
class PrdTkrEventCmd : public CspEventCmd {
public:
    int getargs(CmdArgs args) override;
    uint16_t prdtkr = 0;

protected:
    uint32_t prdText() const override { return prdtkr; }
};

// SMASTOP, CHKSTOP, MPFATAL: a 32-bit PRD signature, carried in prdchip.
class PrdSigEventCmd : public CspEventCmd {
public:
    int getargs(CmdArgs args) override;
    uint32_t prdsig = 0;

protected:
    uint16_t length() const override { return 28; }
    uint8_t datasize() const override { return 7; }
    uint32_t prdchipField() const override { return prdsig; }
    uint32_t prdsigField() const override { return 0; }
    uint32_t prdText() const override { return prdsig; }
};

#define LUMO_EVENT_CMD(cls, base, body) \
    class cls : public base {           \
    protected:                          \
        body                            \
    };
LUMO_EVENT_CMD(SmaTKRCmd, PrdTkrEventCmd,
    CSP_ASYNC_MSG* make() const override;
    uint8_t type() const override { return AC_SMATKRERROR; }
    uint16_t length() const override { return 40; }
    uint8_t alert() const override { return 2; }
    uint8_t datasize() const override { return 19; }
    uint32_t prdchipField() const override { return adapterDev(sma); }
    uint32_t prdsigField() const override { return uint32_t(prdtkr) * 65536u; }
    uint32_t fileid() const override { return 255; }
    const char* text() const override { return "SMA Error for TKR - Sma"; })
LUMO_EVENT_CMD(SmaCSPCmd, PrdTkrEventCmd,
    CSP_ASYNC_MSG* make() const override;
    uint8_t type() const override { return AC_SMACSPERROR; }
    uint16_t length() const override { return 30; }
    uint8_t alert() const override { return 3; }
    uint8_t datasize() const override { return 9; }
    uint32_t prdchipField() const override { return adapterDev(sma); }
    uint32_t prdsigField() const override { return uint32_t(prdtkr) * 65536u; }
    const char* text() const override { return "SMA Error Handled by CSP - Sma"; })
LUMO_EVENT_CMD(NonSmaCmd, PrdTkrEventCmd,
    CSP_ASYNC_MSG* make() const override;
    uint8_t type() const override { return AC_CECRECOVERED; }
    uint16_t length() const override { return 28; }
    uint8_t alert() const override { return 16; }
    uint8_t datasize() const override { return 7; }
    uint32_t prdchipField() const override { return adapterDev(sma); }
    uint32_t prdsigField() const override { return 0; }
    const char* text() const override { return "Non-SMA Recovered - Sma"; })
// The class and text of SMASTOP and CHKSTOP look swapped and MPFATAL
// shares SMASTOP's type; kept as they are, engineers' scripts rely on them.
LUMO_EVENT_CMD(SmaStopCmd, PrdSigEventCmd,
    CSP_ASYNC_MSG* make() const override;
    uint8_t type() const override { return AC_CECCHECKSTOP; }
    uint8_t alert() const override { return 17; }
    const char* text() const override { return "Non-SMA Checkstop - Sma"; })
LUMO_EVENT_CMD(ChkStopCmd, PrdSigEventCmd,
    CSP_ASYNC_MSG* make() const override;
    uint8_t type() const override { return AC_SMACHECKSTOP; }
    uint8_t alert() const override { return 18; }
    const char* text() const override { return "Non-SMA Checkstop w/ sma NOT implicated - Sma"; })
LUMO_EVENT_CMD(MpFatalCmd, PrdSigEventCmd,
    CSP_ASYNC_MSG* make() const override;
    uint8_t type() const override { return AC_CECCHECKSTOP; }
    uint8_t alert() const override { return 19; }
    const char* text() const override { return "Non-SMA Recoverable w/ Mp-Fatal - Sma"; })

// ---- switch-board (DCA) requests
LUMO_ARGS_CMD(JReadCmd, std::vector<uint32_t> addrs; int address = 0;)
LUMO_ARGS_CMD(JWriteCmd, std::vector<zrk_register_t> regs; int adr = 0; uint8_t chip = 0;
              int val = 0;)
LUMO_ARGS_CMD(JWritesCmd, std::vector<zrk_register_t> regs; int adr = 0; int val = 0;)
LUMO_ARGS_CMD(JMultiCmd, std::vector<uint32_t> values; uint32_t addr = 0;)
LUMO_ARGS_CMD(JMaskCmd, std::vector<zrk_register_t> regs; uint32_t addr = 0; uint32_t mask = 0;)
LUMO_PLAIN_CMD(I2CCmd)
LUMO_PLAIN_CMD(RiserCmd)
LUMO_ARGS_CMD(BistCmd, uint8_t ring = 0;)
LUMO_PLAIN_CMD(ReadFsmCmd)
LUMO_PLAIN_CMD(WriteFsmCmd)
LUMO_PLAIN_CMD(DcaResetCmd)
LUMO_PLAIN_CMD(SwStatCmd)
LUMO_PLAIN_CMD(AttnCheckCmd)
LUMO_PLAIN_CMD(AttnListCmd)
LUMO_PLAIN_CMD(AttnGetCmd)
LUMO_ARGS_CMD(AttnSetCmd, uint8_t state = 0;)
LUMO_PLAIN_CMD(LedCheckCmd)
LUMO_ARGS_CMD(LedListCmd, uint8_t ring = 0;)
LUMO_PLAIN_CMD(LedGetCmd)
LUMO_ARGS_CMD(LedSetCmd, uint8_t state = 0;)

// ---- frame power-controller (BPA) requests
LUMO_ARGS_CMD(GetBpaFrameCmd, uint32_t vport = 0;)
LUMO_ARGS_CMD(SetBpaFrameCmd, uint32_t vport = 0; uint32_t framenum = 0;)
LUMO_PLAIN_CMD(BpaFruCmd)
LUMO_ARGS_CMD(FruInfoCmd, uint8_t fru = 0;)
LUMO_ARGS_CMD(EEReadCmd, uint8_t fru = 0;)
LUMO_PLAIN_CMD(PwrOffCmd)
LUMO_PLAIN_CMD(PwrOnCmd)
LUMO_ARGS_CMD(VoltsCmd, uint8_t boundry = 0; uint8_t group = 0;)
LUMO_ARGS_CMD(CurrentCmd, uint8_t boundry = 0; uint8_t group = 0;)
LUMO_ARGS_CMD(EnvironmentalCmd, uint8_t version = 0;)
LUMO_ARGS_CMD(BpaRawCmd, std::vector<uint8_t> raw;)

// ---- service-processor (CSP) requests
LUMO_PLAIN_CMD(CecNameCmd)
LUMO_PLAIN_CMD(CecMtmsCmd)
LUMO_PLAIN_CMD(CecLocCmd)
LUMO_PLAIN_CMD(SmaLinkCmd)
LUMO_PLAIN_CMD(TkrInfoCmd)
LUMO_ARGS_CMD(GetSmaFrameCmd, uint32_t vport = 0;)
LUMO_ARGS_CMD(SetSmaFrameCmd, uint32_t vport = 0; uint32_t framenum = 0;)
LUMO_ARGS_CMD(SmaVpdCmd, uint8_t sma = 0;)
LUMO_ARGS_CMD(ResetSmaCmd, uint8_t mask = 0;)
LUMO_PLAIN_CMD(CspInfoCmd)
LUMO_PLAIN_CMD(CecTodCmd)
LUMO_PLAIN_CMD(TraceLogCmd)
LUMO_PLAIN_CMD(PollFreqCmd)
LUMO_ARGS_CMD(VerifyLinkCmd, uint32_t adapter_loopback = 0; uint8_t chip = 0; uint8_t test = 0;
              uint16_t count = 0; uint8_t mask = 3; uint8_t port = 0; uint8_t route[8] = {};
              uint8_t data[24] = {};)
LUMO_ARGS_CMD(TxServicePacketCmd, uint32_t adapter_loopback = 0; uint8_t chip = 0;
              uint16_t count = 8; uint8_t port = 0; uint8_t route[8] = {}; uint8_t data[24] = {};)
LUMO_ARGS_CMD(RxServicePacketCmd, uint8_t chip = 0;)
LUMO_PLAIN_CMD(EReadCmd)
LUMO_PLAIN_CMD(EGetCmd)
LUMO_ARGS_CMD(EClearCmd, uint16_t seqnum = 0; uint8_t event = 0;)
LUMO_ARGS_CMD(ESetCmd, uint32_t note = 0; uint32_t mask = 0;)
LUMO_PLAIN_CMD(FGetCmd)
LUMO_ARGS_CMD(FSetCmd, uint32_t note = 0; uint32_t mask = 0;)
LUMO_ARGS_CMD(CspRawCmd, std::vector<uint8_t> raw;)

// ---- service-processor table files
LUMO_ARGS_CMD(TSizeCmd, uint32_t fileid = 0;)
LUMO_ARGS_CMD(TROpenCmd, uint32_t fileid = 0;)
LUMO_ARGS_CMD(TWOpenCmd, uint32_t fileid = 0; uint32_t offset = 0; uint32_t size = 0;)
LUMO_ARGS_CMD(TReadCmd, uint32_t fileid = 0; uint32_t offset = 0; uint32_t size = 0;
              uint32_t intword = 0; int64_t dbword = 0;)
LUMO_ARGS_CMD(TCloseCmd, uint32_t fileid = 0;)
LUMO_ARGS_CMD(TErrorCmd, uint8_t type = 0;)

// TWRITE's data: up to 1024 bytes from the routes or paths file or a fill.
class TWriteCmd : public Command {
public:
    static constexpr size_t BUFSIZE = 1024;
    static constexpr size_t WORDS = BUFSIZE / 8;   // route or path words

    int getargs(CmdArgs args) override;
    int execute(CmdArgs args) override;
    // Stores the route words of section `subtable` (routes) or every path
    // word (paths) read from `in`, writing the lines of each step; the
    // offset becomes that of the section of the last stored route word.
    // The number of stored words; words beyond the buffer are left out.
    size_t readWords(std::istream& in, bool routes);

    uint32_t fileid = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t subtable = 0;
    uint8_t buffer[BUFSIZE] = {};
    std::string buf;
    int64_t dbword = 0;
};

// ---- adapter SCOM registers
LUMO_ARGS_CMD(SReadCmd, uint32_t sma = 0; uint32_t addr = 0;)
LUMO_ARGS_CMD(SWriteCmd, uint32_t sma = 0; uint32_t addr = 0; uint64_t data = 0;)
LUMO_ARGS_CMD(SMaskCmd, uint32_t sma = 0; uint32_t addr = 0; uint64_t data = 0; uint64_t mask = 0;)

// ---- adapter init tables of the CEC at PktTbl::frame and PktTbl::cage
LUMO_PLAIN_CMD(ClearLIDS)
LUMO_PLAIN_CMD(WriteSmaCmd)
LUMO_PLAIN_CMD(ReadSmaCmd)

#undef LUMO_PLAIN_CMD
#undef LUMO_ARGS_CMD
#undef LUMO_EVENT_CMD

#endif
