/*
 * Formats VPD records as text lines for `tagOut`. The two short forms print one line, or set the
 * shared exit code `prc` to 1 when there is nothing to show. The network form is built in layers:
 * a switch or frame routine prints its own stanza, then passes its FRUs to the stanza printers,
 * and a switch adds cable lines for the risers that printed. Console lines come from the shared
 * list `kavu`, so it has to be filled before `outputnetvpdSW` runs. The text helpers bound the
 * fixed-width record fields.
 */
#include "VpdOutput.h"

#include <cctype>
#include <cstring>
#include <sstream>

#include "LocCode.h"
#include "NetVpd.h"
#include "Tagsift.h"

namespace {

// The range is fixed, so the answer does not depend on the locale as that of `isprint` does. NUL
// and bytes from 0x80 up are refused.
bool posixPrintable(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7e;
}

void line(const std::string& text)
{
    *tagOut << text << '\n';
    tagOut->flush();
}

std::string mtmsText(const mtms& m)
{
    std::ostringstream os;
    os << m;
    return os.str();
}

std::string tmDot(const mtms& m) { return typeModelWithDot(printableText(m.tm, 8)); }

// Compares up to the first NUL or the full field width, so a field that fills its 8 or 7
// characters needs no terminator.
bool sameMtms(const mtms& a, const mtms& b)
{
    return std::strncmp(a.tm, b.tm, 8) == 0 && std::strncmp(a.se, b.se, 7) == 0;
}

// Looks at the first byte alone: a field that starts with a blank counts as filled.
bool empty(const char* field) { return field[0] == '\0'; }

}  // namespace

std::string printableText(const char* field, std::size_t n)
{
    std::ostringstream os;
    printText(os, field, n);
    return os.str();
}

std::string printableNoBlanks(const char* field, std::size_t n)
{
    std::string s;
    // A blank is skipped but does not end the loop, while NUL or another unprintable byte does: "
    // PN 1 " becomes "PN1".
    for (std::size_t i = 0; i < n && posixPrintable(field[i]); ++i)
        if (field[i] != ' ')
            s += field[i];
    return s;
}

std::string plainText(const char* field, std::size_t n)
{
    // `strnlen` keeps the read inside a field without a terminator. Blanks stay, so " PN 1 " comes
    // back unchanged.
    return std::string(field, strnlen(field, n));
}

int outputmtms(mtms framemtms, loc_id_t locid)
{
    // Frame 0 with uid 0 stands for "no element". The return value is 0 either way, so the caller
    // learns of it through `prc`.
    if (locid.frame == 0 && locid.uid == 0) {
        prc = 1;
        return 0;
    }
    line(std::to_string(locid.frame) + " " + std::to_string(locid.uid) + " " + mtmsText(framemtms));
    return 0;
}

int outputpnsn(mtms framemtms, const char* pn, const char* sn, const char* cc)
{
    // The callers pass the fields of one stanza: part 12, serial 12, card id 4.
    std::string p = plainText(pn, 12), s = plainText(sn, 12), c = plainText(cc, 4);
    // One of the two is enough for a line. The separators are fixed, so an empty serial leaves two
    // blanks in a row.
    if (p.empty() && s.empty()) {
        prc = 1;
        return 0;
    }
    line(mtmsText(framemtms) + " " + p + " " + s + " " + c);
    return 0;
}

int outputfruSW(fru_stanza fru, mtms framemtms)
{
    // Tested before the first line goes out, so a refused FRU leaves no partial stanza.
    // `outputnetvpdSW` uses the 1 to drop the riser's cables too.
    if (empty(fru.pn) || empty(fru.fn))
        return 1;
    line("*FC ????????");
    // This card id gets a fixed description, whatever text the record holds.
    if (plainText(fru.cc, 4) == "PN14")
        line("*DS Dist Conv Asm VTN");
    else
        line("*DS " + printableText(fru.ds, 30));
    line("*PN " + printableNoBlanks(fru.pn, 12));
    line("*EC " + printableNoBlanks(fru.ec, 12));
    line("*FN " + printableNoBlanks(fru.fn, 12));
    line("*SN " + printableNoBlanks(fru.sn, 12));
    line("*YL U" + tmDot(framemtms) + "." + printableText(framemtms.se, 7) + "-" +
         printableNoBlanks(fru.yl, 15));
    line("*CC " + printableNoBlanks(fru.cc, 4));
    return 0;
}

void outputfruBPA(fru_stanza fru, mtms)
{
    // Empty slots of the frame record vanish from the listing here, without a sign to the caller.
    if (empty(fru.pn) || empty(fru.fn))
        return;
    line("*FC ????????");
    // Three card ids have fixed descriptions; other cards show the stored one.
    std::string cc = plainText(fru.cc, 4);
    if (cc == "RGA1")
        line("*DS Bulk Pwr Cont 0e");
    else if (cc == "RGA2")
        line("*DS Bulk Pwr Dist 1e");
    else if (cc == "CQ02")
        line("*DS Bulk Pwr Reg  2e");
    else
        line("*DS " + printableText(fru.ds, 30));
    line("*YL U1.35-" + printableNoBlanks(fru.yl, 15));
    line("*SN " + printableNoBlanks(fru.sn, 12));
    line("*CC " + printableNoBlanks(fru.cc, 4));
    line("*FN " + printableNoBlanks(fru.fn, 12));
    line("*VK ZT4Q");
}

int outputnetvpdSW(chassisVPD switchdata, bpaVPD bpadata)
{
    const mtms& sw = switchdata.sw_mtms;
    const mtms& fr = bpadata.frame_mtms;
    line("*FC ????????");
    line("*DS 4 GB Switch");
    line("*YL U" + tmDot(sw) + "." + printableText(sw.se, 7));
    line("*SE " + printableText(sw.se, 7));
    line("*TM " + printableText(sw.tm, 8));
    line("*MN Orvell");
    line("*N2 " + printableText(switchdata.timestamp, 28));
    // One line per matching BPA, not per console: a console that reaches both BPAs of this frame
    // yields two equal lines. An empty `kavu` yields none.
    for (const kavu_info_t& k : kavu)
        for (const bpa_info_t& b : k.bpa)
            if (sameMtms(b.bpamtms, fr))
                line("*V1 \"" + plainText(k.kavumtms.tm, 8) + "\" \"" + plainText(k.kavumtms.se, 7) + "\"");
    line("*RD \"" + plainText(fr.tm, 8) + "\" \"" + plainText(fr.se, 7) + "\"");
    outputfruSW(switchdata.sw_fru, sw);
    outputfruSW(switchdata.dca1_fru, sw);
    outputfruSW(switchdata.dca2_fru, sw);
    for (int i = 0; i < chassisVPD::RISERS; ++i) {
        const riser_vpd_t& r = switchdata.riser[i];
        // The far ends are printed just for a riser whose stanza came out, so cable lines follow
        // the riser they belong to.
        if (outputfruSW(r.riser_fru, sw) == 0) {
            outputCBinfo(sw, r.nbr1, r.port1, i, 1);
            outputCBinfo(sw, r.nbr2, r.port2, i, 2);
        }
    }
    return 0;
}

int outputnetvpdBPA(bpaVPD bpadata)
{
    const mtms& fr = bpadata.frame_mtms;
    line("*FC ????????");
    line("*VC 5.0");
    line("*DS MT/M Serial VPD");
    line("*YK BPA");
    line("*YL U1.35");
    line("*SE " + printableText(fr.se, 7));
    line("*TM " + printableText(fr.tm, 8));
    line("*VK ZT4Q");
    // The first side comes out complete (controller, regulators, distributors) before the second
    // side starts.
    outputfruBPA(bpadata.bpc1_fru, fr);
    for (int i = 0; i < 3; ++i)
        outputfruBPA(bpadata.bpr1_fru[i], fr);
    for (int i = 0; i < 3; ++i)
        outputfruBPA(bpadata.bpd1_fru[i], fr);
    outputfruBPA(bpadata.bpc2_fru, fr);
    for (int i = 0; i < 3; ++i)
        outputfruBPA(bpadata.bpr2_fru[i], fr);
    for (int i = 0; i < 3; ++i)
        outputfruBPA(bpadata.bpd2_fru[i], fr);
    return 0;
}

int outputCBinfo(mtms framemtms, loc_id_t locid, int port, int fromriser, int fromjack)
{
    // Riser indexes count from 0 and slots from 1: index 15 with jack 2 ends in "-P1-C16-T2". The
    // jack is passed as printed.
    std::string from = "U" + tmDot(framemtms) + "." + printableText(framemtms.se, 7) + "-P1-C" +
                       riseritoa(fromriser + 1) + "-T" + riseritoa(fromjack);
    std::string to = createLocCode(locid, port, LOC_TYPEMODEL);
    line("*CB \"" + from + "\" \"" + to + "\"");
    return 0;
}
