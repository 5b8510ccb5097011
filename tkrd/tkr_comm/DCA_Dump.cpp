// Dumps of the DCA reply and event classes: the family dump, then the
// decoded fields.

#include <iomanip>

#include "DCA_MSGs.h"
#include "MsgDump.h"

namespace {

// One line per chip: its register count, then [addr:value] per register.
void jtagLists(std::ostream& os, const char* title, const std::vector<zrk_register_t>* lists)
{
    // Hex stays set on the stream after the return; only the fill character is restored.
    os << std::hex;
    char oldFill = os.fill('0');
    {
        // The inner block ends the life of `out` before the fill is put back, so anything it still
        // writes at its end comes out under the '0' fill.
        DumpText out(os);
        // Chips without registers get their line too. The count is in hex, so ten registers show
        // as "a".
        for (unsigned chip = 0; chip < 8; ++chip) {
            out.text(title);
            out.hex(chip);
            out.text(" has ");
            out.hex(lists[chip].size());
            out.text(" registers\n");
            for (const zrk_register_t& r : lists[chip]) {
                // The number passed along with a short literal is its length and must change with
                // the text.
                out.text("[", 1);
                out.hex(r.addr, 3);
                out.text(":", 1);
                out.hex(r.value, 8);
                out.text("]  ", 3);
            }
            out.text("\n", 1);
        }
    }
    os.fill(oldFill);
}

// Without the cast to unsigned, a uint8_t would be streamed as a character. Values are not padded:
// 0x05 shows as [5].
void bytes(std::ostream& os, const uint8_t* b, size_t n)
{
    os << std::hex;
    for (size_t i = 0; i < n; ++i) os << "[" << unsigned(b[i]) << "]";
}

// The status bytes before and after the change of an event.
void prevCur(std::ostream& os, const uint8_t (&prev)[16], const uint8_t (&cur)[16])
{
    os << "Previous -";
    bytes(os, prev, sizeof prev);
    os << "\nCurrent -";
    bytes(os, cur, sizeof cur);
    os << "\n";
}

// One label per letter of the "bbss" format, in the same order; the read and write dumps share
// them.
const char* const fsmNames[] = {"nw pl          ", "switch number: ", "ep mask:       ",
                                "scn low        "};
// The first label is blank because the byte at 15 has no decoded field; the second belongs to the
// byte at 16, which the decoders store as state.
const char* const stateNames[] = {"      ", "state "};

}  // namespace

// The family dump comes first even for a failed reply, so its error is still shown. The lists are
// left out then, since decoding did not fill them.
void SwJtagRead_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    jtagLists(os, "JTAG Read Chip ", regvals);
}

void SwJtagWrite_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    jtagLists(os, "JTAG Write - Chip ", regvals);
}

void SwJtagMulti_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    jtagLists(os, "JTAG Multi Chip ", regvals);
}

// Shows regvals, which after decoding hold the value read back from each chip; maskvals are not
// printed.
void SwJtagMask_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    jtagLists(os, "JTAG Mask Chip ", regvals);
}

void DcaReadFsm_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 15, "bbss", fsmNames);
}

void DcaWriteFsm_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 15, "bbss", fsmNames);
}

void AttnGetState_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 15, "bb", stateNames);
}

void AttnSetState_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 15, "bb", stateNames);
}

void LedGetState_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 15, "bb", stateNames);
    // The location is printed from the decoded string, while the state above is taken by its
    // offset.
    os << "Location  : " << location << "\n";
}

void LedSetState_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 15, "bb", stateNames);
    os << "Location  : " << location << "\n";
}

void LedList_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    os << "Location List : " << locations << "\n";
}

void DcaRiserBist_MSG::dump(std::ostream& os) const
{
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    os << std::hex;
    // A nonzero JtagRing means a riser card with two result words; a switch board has eight. The
    // count does not follow the reply's wordcnt, so words the decoder did not fill are printed
    // with what they held before.
    const size_t n = JtagRing != 0 ? 2 : 8;
    os << (JtagRing != 0 ? "RISER CARD BIST - " : "SWITCH BOARD BIST -");
    for (size_t i = 0; i < n; ++i) os << "[" << SwitchBist[i] << "]";
    os << "\n";
}

void RiserI2C_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"Sw POR Attn:", "Sw Ris Attn:", "Sw Ris Plug:",
                                        "Sw Need ID :", "Sw Ris LED:"};
    DCA_MSG::dump(os);
    if (returncode != 0) return;
    fieldsAt(os, 15, "sssss", names);
    os << std::hex << "I2C Data Dump  ";
    // The stream is still in hex here, so the riser numbers are too: the eleventh entry prints as
    // "Riser a".
    for (unsigned i = 0; i < 16; ++i)
        os << "Riser " << i << "[" << regs[i].reg1 << "][" << regs[i].reg2 << "]";
    os << "\n";
}

void SwChipAttn_MSG::dump(std::ostream& os) const
{
    static const char* const names[] = {"chp attn", "chip no.", "Fecr  - ", "Sec 4 - ",
                                        "Sec 5 - ", "Sec 6 - ", "Sec 7 - ", "Sec 8 - ",
                                        "Sec 9 - ", "Sec A - ", "TOD   - ", "Sw Loc- "};
    DCA_ASYNC_MSG::dump(os);
    // Starts at 14, two bytes before the decoder's first word, to include the attention byte and
    // chip number that regs leaves out. The H takes the time of day as one field, where regs has
    // two entries, so twelve labels match twelve letters.
    fieldsAt(os, 14, "BBIIIIIIIIHI", names);
}

void RiserStatChg_MSG::dump(std::ostream& os) const
{
    DCA_ASYNC_MSG::dump(os);
    prevCur(os, prev, cur);
}

// Prints all sixteen bytes of each side, although the decoder writes only the first eight.
void SwLinkStatChg_MSG::dump(std::ostream& os) const
{
    DCA_ASYNC_MSG::dump(os);
    prevCur(os, prev, cur);
}
