/*
 * Formats messages as text: a generic dump of header and payload, and per-class listings that name
 * the payload's fields. The generic dump and the field printer put the stream in hexadecimal with
 * fill 0, then build their text through a DumpText in an inner scope, whose end writes the buffer
 * before the fill is put back. The class dumps choose between the generic dump and their own field
 * list, mostly by returncode, and those for commands end with a status line made from one payload
 * byte. A field list is a format string walked in step with an array of names, so the two must
 * change together.
 */
#include "MsgDump.h"

#include <cstring>
#include <iomanip>
#include <string>

#include "LogText.h"
#include "MSG.h"

DumpText::DumpText(std::ostream& os) : os(os)
{
    const std::ios::fmtflags f = os.flags();
    // The stream's state is judged once, here, so base and fill must be set before the object is
    // made. A pending width also rules the buffer out, because the stream would pad its next piece
    // with it.
    direct = (f & std::ios::basefield) == std::ios::hex && os.width() == 0 &&
             (f & (std::ios::uppercase | std::ios::showbase | std::ios::showpos)) == 0 &&
             (f & std::ios::adjustfield) != std::ios::left && (f & std::ios::adjustfield) != std::ios::internal &&
             os.fill() == '0';
    if (direct) buf.reserve(256);
}

DumpText::~DumpText()
{
    // In buffered mode nothing reaches the stream before this point, so anything written straight
    // to `os` while the object lives comes out ahead of its text. The write is unformatted and
    // ignores the stream's fill and width.
    if (direct) os.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

void DumpText::text(const char* p, size_t n)
{
    if (direct)
        buf.append(p, n);
    else
        os << std::string(p, n);
}

void DumpText::text(const char* p) { text(p, std::strlen(p)); }

// `width` is a minimum and cuts nothing: 5 with width 2 gives 05, 0x1a2 with width 2 gives 1a2. On
// the unbuffered path the stream's own base and fill apply.
void DumpText::hex(uint64_t v, int width)
{
    if (direct)
        logtext::hex(buf, v, width);
    else
        os << std::setw(width) << v;
}

void DumpText::payload(const uint8_t* p, size_t len, char fill)
{
    if (!direct) {
        hwwire::putPayload(os, p, len, fill);
        return;
    }
    buf += "\n\tpayload:";
    logtext::bytes(buf, p, len > 1400 ? 1400 : len, fill);
}

void DumpText::loc(const loc_id_t& l)
{
    text("\n\tloc_id:  nwk ");
    hex(l.network);
    text(" plane ");
    hex(l.plane);
    text(" type ");
    hex(l.type);
    text(" frame ");
    hex(l.frame);
    text(" cage ");
    hex(l.uid);
    text(" chip ");
    hex(l.chip);
    text(" ", 1);
}

void dumpfields(std::ostream& os, const uint8_t* data, const char* format,
                const char* const names[], size_t avail)
{
    os << std::hex;
    size_t pos = 0;
    char oldFill = os.fill('0');
    {
        DumpText out(os);
        for (size_t i = 0; format[i] != 0; ++i) {
            char c = format[i];
            size_t width = 0;
            switch (c) {
            case '1': case 'B': case 'b': width = 1; break;
            case '2': case 'S': case 's': width = 2; break;
            case '4': case 'I': case 'i': width = 4; break;
            case '8': case 'H': case 'h': width = 8; break;
            case 'x': width = 1; break;   // at least the terminator
            default: break;
            }
            // `pos` never exceeds `avail` here, so the unsigned subtraction cannot wrap. Unknown
            // characters leave `width` at 0 and end the listing by the same test.
            if (width == 0 || avail - pos < width) break;
            const uint8_t* p = data + pos;
            // Skipped bytes print no name, but their place in `names` still counts because the
            // index is the format position.
            if (c != '1' && c != '2' && c != '4' && c != '8') {
                out.text(names[i]);
                out.text(": ", 2);
            }
            switch (c) {
            case '1': case '2': case '4': case '8':
                break;
            case 'B': case 'b': out.hex(*p, 2); break;
            case 'S': out.hex(wire::get16be(p), 4); break;
            case 's': out.hex(wire::get16le(p), 4); break;
            case 'I': out.hex(wire::get32be(p), 8); break;
            case 'i': out.hex(wire::get32le(p), 8); break;
            case 'H': out.hex(wire::get64be(p), 16); break;
            case 'h': out.hex(wire::get64le(p), 16); break;
            case 'x': {
                // The scan stops at `avail`, so a text without a terminator is printed up to the
                // last readable byte.
                size_t n = 0;
                while (pos + n < avail && p[n] != 0) ++n;
                out.text(reinterpret_cast<const char*>(p), n);
                width = n + 1;
                break;
            }
            }
            out.text("\n", 1);
            pos += width;
            // Needed after an unterminated text, whose width counts a terminator that is not
            // there. With avail 5, pos 3 and two non-zero bytes, width is 3 and pos becomes 6;
            // left so, `avail - pos` would wrap to a huge number and the next field would read
            // past the end.
            if (pos > avail) pos = avail;
        }
    }
    os.fill(oldFill);
}

namespace {

const char* const DASHES = "--------------------------------------------";

}  // namespace

void MSG::dump(std::ostream& os) const
{
    std::string rc;
    MSG_Err_String(returncode, rc);
    os << std::hex;
    // No field is padded: the fill only lets the dump be built in one buffer.
    char oldFill = os.fill('0');
    {
        DumpText out(os);
        out.text("MSG DUMP START: TID:");
        // The casts matter for negative values: widened straight to the 64-bit parameter, -1 would
        // print sixteen f's instead of ffffffff.
        out.hex(uint32_t(tid));
        out.text(" Tseq:");
        out.hex(uint16_t(tseq));
        out.text(" -----------------------------------\n\tMSG ");
        out.hex(uint32_t(msgstart));
        out.text(" msgstate ");
        out.hex(uint16_t(msgstate));
        out.text(" msgopcode ");
        out.hex(uint16_t(msgopcode));
        out.text(" retry ");
        out.hex(uint16_t(retry));
        out.text(" clientfd ");
        out.hex(uint32_t(clientfd));
        out.text(" returncode ");
        out.text(rc.data(), rc.size());
        out.text("\n\tXFER ");
        out.hex(hw.start);
        out.text(" LIFE:");
        out.text(logtext::clockText(time_t(long(life.tv_sec))));
        out.text(" Major:");
        out.hex(hw.major);
        out.text(" Minor:");
        out.hex(hw.minor);
        out.text(", seqnum:");
        out.hex(hw.seqnum);
        out.text(", ip:");
        out.hex(hw.ip);
        out.text("\n\tmsgtype:");
        out.hex(hw.msgtype);
        out.text("-", 1);
        out.text(msgtypestr().data(), msgtypestr().size());
        out.text(", id:");
        out.hex(hw.id);
        out.text(msgqidstr().data(), msgqidstr().size());
        out.text(", vport:");
        out.hex(hw.vport);
        out.text(", cageid:");
        out.hex(hw.cageid);
        out.text(", length:");
        out.hex(hw.length);
        out.text(" user1 ");
        out.hex(hw.user1);
        out.text(" user2 ");
        out.hex(hw.user2);
        out.loc(hw.loc);
        out.payload(payload, hw.length, ' ');
    }
    // The inner scope has ended, so the whole text is already in the stream and the flush below
    // covers it.
    os.fill(oldFill);
    os << std::dec;
    os.flush();
}

void BPA_MSG::dump(std::ostream& os) const
{
    // Unlike the DCA and CSP dumps, an error adds the generic dump in front and the class's own
    // banner still follows.
    if (returncode != 0) MSG::dump(os);
    os << "BPA MSG DUMP START: " << DASHES << "\n";
    std::string text;
    BPA_Err_String(payload[0], text);
    statusLine(os, text);
}

void DCA_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"SRC ID   ", "SEQ NUM  ", "Major    ", "Minor    ",
                                        "Ring     ", "Chip Sel ", "Word Cnt ", "Reg Cnt  ",
                                        "Status   "};
    if (returncode != 0) {
        MSG::dump(os);
    } else {
        os << "DCA MSG DUMP START: " << DASHES << "\n";
        fieldsAt(os, 3, "bbbbbbbbI", names);
    }
    // With the fields starting at payload byte 3, eight single bytes fill 3 to 10 and the 32-bit
    // big-endian Status fills 11 to 14. Byte 14 is therefore its lowest byte, the one turned into
    // text; moving a field means moving this index.
    std::string text;
    DCA_Err_String(payload[14], text);
    statusLine(os, text);
}

namespace {

const char* const cspNames[] = {"Status   ", "Command  ", "Resource ", "opcode   "};

}  // namespace

void CSP_MSG::dump(std::ostream& os) const
{
    if (returncode != 0) {
        MSG::dump(os);
    } else {
        os << "CSP MSG DUMP START: " << DASHES << "\n";
        fieldsAt(os, 4, "bbbb", cspNames);
    }
    std::string text;
    // Byte 4 is also the first field listed above, Status. The status line is written on the error
    // path too, after the generic dump.
    CSP_Err_String(payload[4], text);
    statusLine(os, text);
}

// Uses the same four fields and status byte as CSP_MSG; only the banner differs, so a change of
// layout belongs in both.
void CSP2_MSG::dump(std::ostream& os) const
{
    if (returncode != 0) {
        MSG::dump(os);
    } else {
        os << "CSP LARGE MSG DUMP START: ---------------------------------------\n";
        fieldsAt(os, 4, "bbbb", cspNames);
    }
    std::string text;
    CSP_Err_String(payload[4], text);
    statusLine(os, text);
}

void DCA_ASYNC_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Type  ", "Cage  ", "Frame ", "Seqno ", "TOD   "};
    if (returncode != 0) {
        MSG::dump(os);
    } else {
        os << "DCA ASYNC MSG DUMP START: " << DASHES << "\n";
        os << "NOTE: Xferlib strips off 7A & bpa seq when it creates a DCA_ASYNC_MSG" << "\n";
        // Seqno is little-endian here: Decode has already turned it around.
        fieldsAt(os, 0, "bbSsH", names);
    }
    os << "DCA ASYNC END : " << DASHES << "\n";
}

void BPA_ASYNC_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Attn#    ", "Frame    ", "Mask1    ", "Mask2    ",
                                        "SRC-Cage ", "SRC-Code ", "SRC-LogID", "SRC-Error"};
    static const char* const dataNames[] = {"Cage     ", "Status   "};
    // The generic dump comes first whatever the returncode is, so the raw payload stands beside
    // the named fields.
    MSG::dump(os);
    os << "BPA ASYNC MSG DUMP START: " << DASHES << "\n";
    os << "NOTE: Xferlib strips off 7B & bpa seq when it creates a BPA_ASYNC_MSG" << "\n";
    fieldsAt(os, 0, "bSbbbbbb", names);
    // The first list covers nine bytes, 0 to 8 (one, then a 16-bit Frame, then six). This one
    // starts at 10, so byte 9 is shown only in the generic dump.
    fieldsAt(os, 10, "bb", dataNames);
    os << "BPA ASYNC END : " << DASHES << "\n";
}

void CSP_ASYNC_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Seq Num     ", "Event       ", "Alert       ",
                                        "Select mode ", "Data size   ", "Csp Info    ",
                                        "PAD         ", "Chip Id     ", "PRD-TKR Chip",
                                        "PRD-TKR Err ", "File Id     ", "TOD         "};
    os << "CSP ASYNC MSG DUMP START: " << DASHES << "\n";
    // Twelve format characters for twelve names, 32 bytes in all: 2 + 6 + 16 + 8, from offset 8 to
    // 39. The returncode is not looked at here.
    fieldsAt(os, 8, "SbbbbbbIIIIH", names);
    os << "CSP ASYNC END : " << DASHES << "\n";
}
