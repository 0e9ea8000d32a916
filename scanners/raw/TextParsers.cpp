// Carving parsers of text-like files (HTML, iCalendar, iTunes property
// lists, Mathematica notebooks), compiled AppleScripts, mail, and the data
// files of QuickBooks, FileMaker, ClarisWorks and Lotus Notes.
#include <algorithm>
#include <string>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

std::optional<std::uint64_t> earliest(std::initializer_list<std::optional<std::uint64_t>> list)
{
    // Searches that found nothing are passed over; the result is empty only when none of them
    // found anything.
    std::optional<std::uint64_t> best;
    for (const auto& x : list)
        if (x && (!best || *x < *best)) best = x;
    return best;
}

// "<html" or "<HTML", or a document type declaration "<!DOCTYPE html" in
// any letter case, followed by a blank or ">".
bool htmlStart(CarveView& v)
{
    if (v.equals(0, "<html") || v.equals(0, "<HTML")) return true;
    static const char kDoctype[] = "<!doctype html";
    for (std::size_t i = 0; i + 1 < sizeof kDoctype; ++i) {
        std::uint8_t c = v.u8(i);
        if (c >= 'A' && c <= 'Z') c = std::uint8_t(c - 'A' + 'a');
        if (c != std::uint8_t(kDoctype[i])) return false;
    }
    // sizeof counts the closing zero of the literal, so this index is 14, the byte right after the
    // declaration's text.
    const std::uint8_t next = v.u8(sizeof kDoctype - 1);
    return next == ' ' || next == '>' || next == '\t' || next == '\r' || next == '\n';
}

}  // namespace

int RawFileSys::ParseHtml(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 2097152;
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, kWindow);
    if (!htmlStart(v)) return 0;
    QString& name = App().FoundName;
    name.clear();
    std::uint64_t dpos = 0;
    std::uint64_t size = 0;
    // Each round handles whichever comes first from dpos on, a title or the closing tag. A title
    // moves dpos past its text and the search repeats, so several titles before the closing tag
    // are joined into one name.
    while (!aborted()) {
        const auto t1 = v.find("<TITLE>", dpos, kWindow), t2 = v.find("<title>", dpos, kWindow);
        const auto e1 = v.find("</html>", dpos, kWindow), e2 = v.find("</HTML>", dpos, kWindow);
        const auto title = earliest({t1, t2});
        const auto end = earliest({e1, e2});
        // A closing tag at 5000 gives 5007, and 5009 when CR and LF follow.
        if (end && (!title || *end < *title)) {
            // The closing tag and the line ending written after it.
            size = *end + 7;
            if (v.u8(size) == '\r') ++size;
            if (v.u8(size) == '\n') ++size;
            break;
        }
        if (!title) {
            // No closing tag: the file runs to the end of what is searched.
            size = std::max<std::uint64_t>(dpos, std::min(v.limit(), kWindow) >= 6 ? std::min(v.limit(), kWindow) - 6 : 0);
            break;
        }
        const std::uint64_t from = *title + 7;
        // At most 64 bytes of title are kept; the 8 more leave room for the closing tag itself.
        // With the title tag at 100 and its closing tag at 120, the text is the 13 bytes from 107.
        const auto c1 = v.find("</TITLE>", from, from + 64 + 8), c2 = v.find("</title>", from, from + 64 + 8);
        const auto close = earliest({c1, c2});
        const std::uint64_t to = close ? std::min(*close, from + 64) : from + 64;
        // Text that cannot be read in full is skipped, but dpos still moves past the tag so that
        // the loop advances.
        if (!v.has(from, std::size_t(to - from))) {
            dpos = from;
            continue;
        }
        std::string text(std::size_t(to - from), '\0');
        v.copy(from, text.data(), text.size());
        if (!text.empty() && (text[0] == '\n' || text[0] == '\r' || text[0] == '.')) text[0] = '-';
        name += latin(text);
        dpos = to;
    }
    // An abort keeps only what lies before dpos. That is 0 when no title was passed, and the
    // matcher drops such a file.
    if (aborted()) size = dpos;
    r->Size = size;
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseEmailMessage(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t ss = SectorSize();
    CarveView head(*this, d, start, 2 * ss);
    std::uint64_t i = 0;
    // The headers may start up to 9 bytes in, which leaves room for a short line with the byte
    // count before them.
    for (; i <= 9; ++i)
        if (head.equals(i, "Return-Path") || head.equals(i, "Mime-Version")) break;
    if (i > 9) return 0;
    QString& name = App().FoundName;
    name.clear();
    // The line before the headers holds the message's byte count.
    std::uint64_t length = 0;
    // The byte just before the headers is left out as the line's end, so at most 8 digits are read
    // and length cannot overflow.
    for (std::uint64_t k = 0; k + 1 < i; ++k) {
        const std::uint8_t c = head.u8(k);
        if (c < '0' || c > '9') break;
        length = length * 10 + (c - '0');
    }
    // The property list is expected right behind the message. A count of 1234 with the headers at
    // 5 gives p = 1239; with 512-byte sectors the base is then 1024, the start of the sector
    // holding p.
    const std::uint64_t p = i == 0 ? 0 : i + length;
    const std::uint64_t q = p % ss;
    const std::uint64_t base = p - q;
    const std::uint64_t end = base + 5242880;
    CarveView v(*this, d, start, end);
    if (!v.has(base, 1)) return 1;  // size 0: the matcher drops it
    if (!v.equals(p, "<?xml")) {
        // Without a property list the end is unknown, so 1024 sectors past p are taken. Match cuts
        // this if it runs past the source.
        r->Size = p + 1024 * ss;
        return 1;
    }
    std::uint64_t pos = p + 6;
    std::string subject;
    std::uint64_t size = 0;
    // Walks byte by byte for the closing tag and picks up the first subject that is not empty. It
    // ends when fewer than 128 bytes can be read.
    while (pos + 128 <= end && v.has(pos, 128) && !aborted()) {
        if (v.equals(pos, "</plist>")) {
            size = pos + 9;
            break;
        }
        if (subject.empty() && v.equals(pos, "<key>subject</key>")) {
            // The key element is 18 characters long and its value is taken to begin 10 characters
            // after it. Without a closing tag within reach, 64 bytes are kept.
            const std::uint64_t from = pos + 28;
            const auto close = v.find("</string>", from, from + 64 + 9);
            const std::uint64_t to = close ? *close : from + 64;
            subject = v.text(from, std::size_t(to - from));
        }
        ++pos;
    }
    // Reached without a closing tag, also after an abort: the size is a guess of 2048 bytes past
    // the last position looked at.
    if (!size) size = pos + 2048;
    r->Size = size;
    if (subject.size() > 3) name = latin(subject);
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseMailFile(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), 1024);
    if (!v.equals(0, "\0\0\0\x03\0\0\0\x01", 8) && !v.equals(0, "\0\0\0\x04\0\0\0\x01", 8)) return 0;
    // This second mark lies beyond the first 512 bytes, hence the view of 1024. Both marks must
    // agree before the big-endian size at 44 is believed.
    if (!v.equals(524, "\x01\x19\xC2\x00", 4)) return 0;
    r->Size = v.be32(44);
    return 1;
}

int RawFileSys::ParseICalendar(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 10485760;
    CarveView v(*this, d, StartSectorOf(lo, hi), kWindow);
    if (!v.equals(0, "BEGIN:VCALENDAR")) return 0;
    bool afterUid = false;
    std::uint64_t uidLine = 0;
    std::uint64_t pos = 37;
    while (v.has(pos, 1)) {
        // The abort flag is looked at only where the position is a multiple of 65536, to keep the
        // byte walk cheap. An abort refuses the file, as does a missing end tag.
        if ((pos & 0xFFFF) == 0 && aborted()) return 0;
        if (v.equals(pos, "END:VCALENDAR")) {
            // The tag has 13 characters; the other 2 are for its line ending.
            r->Size = pos + 15;
            return 1;
        }
        if (!afterUid && v.equals(pos, "UID")) {
            const auto lf = v.find("\n", pos, pos + SectorSize() + 1);
            if (lf) {
                // Only the first UID line found is measured, without its line ending: "UID:abc"
                // with CR LF gives 7. Each later event start then moves the walk on by 7 + 15 = 22
                // bytes instead of one.
                uidLine = *lf - pos;
                if (uidLine && v.u8(*lf - 1) == '\r') --uidLine;
                afterUid = true;
            }
        } else if (afterUid && v.equals(pos, "BEGIN:VEVENT")) {
            pos += uidLine + 15;
            continue;
        }
        ++pos;
    }
    return 0;
}

int RawFileSys::ParseITunesPlist(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t ss = SectorSize();
    CarveView v(*this, d, StartSectorOf(lo, hi), 2 * ss + 2097152);
    if (!v.equals(0, "<?xml ve")) return 0;
    // The mark must stand within the first two sectors; it tells this kind of property list from
    // other XML.
    if (!v.find("iTunes", 300, std::min<std::uint64_t>(1017 + 6, 2 * ss))) return 0;
    // The closing tag is looked for from the third sector on, so a list that ends earlier is
    // refused. The 7 added below covers "/plist>".
    const auto end = v.find("/pli", 2 * ss, 2 * ss + 2097152);
    if (!end) return 0;
    r->Size = *end + 7;
    return 1;
}

int RawFileSys::ParseMathematicaNotebook(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 10485760;
    CarveView v(*this, d, StartSectorOf(lo, hi), kWindow);
    if (!v.equals(0, "(* Content-type:") || !v.equals(25168, "mgV65")) return 0;
    std::uint64_t pos = 25327;
    // The 17 bytes asked for are the length of "NotebookSignature", the longest text compared
    // here.
    while (v.has(pos, 17) && !aborted()) {
        if (v.equals(pos, "Cell[")) {
            pos += 50;
            continue;
        }
        if (v.equals(pos, "NotebookSignature")) {
            r->Size = pos + 47;
            return 1;
        }
        ++pos;
    }
    // Without the signature the notebook is still accepted and ends where the walk stopped, be it
    // the end of the data, of the window or an abort.
    r->Size = pos;
    return 1;
}

int RawFileSys::ParseAppleScript(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 5242880;
    CarveView v(*this, d, StartSectorOf(lo, hi), kWindow);
    if (!v.equals(0, "FasdUAS ")) return 0;
    // The end mark belongs to the file, so its 4 bytes are added to the size. A script without the
    // mark inside the window is refused.
    const auto end = v.find("\xFA\xDE\xDE\xAD", 8, kWindow - 1);
    if (!end) return 0;
    r->Size = *end + 4;
    return 1;
}

int RawFileSys::ParseQuickBooks(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint32_t)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t ss = SectorSize();
    CarveView v(*this, d, start, ss);
    if (!v.equals(0, "\x45\x86\x00\x00\x06\x00", 6)) return 0;
    const auto m = v.find("\x00\x45\x86\x04\x00\x04\x00\x01", 8, 71, ss);
    if (!m) return 0;
    // The path starts at 71 and i is the distance from there to the mark. A mark at 111 gives i =
    // 40, a path of 39 bytes and a size of the stored value plus 124.
    const std::uint64_t i = *m - 71;
    r->Size = std::uint64_t(v.le32(55)) + 71 + i + 13;
    // The stored path of the company file, without its extension.
    std::string path = v.text(71, std::size_t(i ? i - 1 : 0));
    std::replace(path.begin(), path.end(), '\\', '/');
    QString text = latin(path);
    // The longer extension goes first; removing ".QB" first would leave the W of ".QBW" in the
    // name.
    text.remove(QStringLiteral(".QBW"), Qt::CaseInsensitive);
    text.remove(QStringLiteral(".QB"), Qt::CaseInsensitive);
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole text.
    App().FoundName = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseQuickBooksBackup(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, 10485760);
    QString& name = App().FoundName;
    name.clear();
    if (v.equals(3, "\x00\x56\x00\x00\x00\x01\x00\x00", 8)) {
        // Widened before the 1 is added, so the largest stored count does not wrap. A count of 99
        // gives 102400 bytes.
        r->Size = (std::uint64_t(v.le32(52)) + 1) * 1024;
        std::string text;
        for (std::uint64_t k = 7313; k < 7313 + 64 && v.has(k, 1); ++k) {
            // Only eight zeros in a row end the text, so single zeros inside it do not cut it
            // short. It is capped at 64 bytes.
            if (v.equals(k, "\0\0\0\0\0\0\0\0", 8)) break;
            text.push_back(char(v.u8(k)));
        }
        name = latin(text);
    } else if (v.equals(20, "\x5E\xBA\x7A\xDA", 4)) {
        r->Size = std::uint64_t(v.le32(28)) * 4096;
    } else {
        return 0;
    }
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseFileMaker(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), 10240);
    if (!v.equals(0, "\x00\x01\x00\x00\x00\x02\x00\x01\x00\x05\x00\x02\x00\x02\xC0", 15)) return 0;
    static const char* const kVersions[] = {"Pro 3.0", "Pro 5.0", "Pro 7.0"};
    // The range test has to come before the array is indexed.
    if (variant < 0 || variant > 2 || !v.equals(542, kVersions[variant])) return 0;
    const std::uint64_t ss = SectorSize();
    if (variant < 2)
        r->Size = (v.u8(2058) || v.u8(2059)) ? (std::uint64_t(v.be32(2054)) + 2) * 1024 : ss * 4096;
    else
        r->Size = (v.u8(4108) || v.u8(4109)) ? (std::uint64_t(v.be32(4104)) + 1) * 4096 : ss * 4096;
    return 1;
}

int RawFileSys::ParseClarisWorks(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), 52428800 + 64 * 1024);
    if (!v.equals(3, "\x00\x42\x4F\x42\x4F", 5)) return 0;
    std::uint64_t e = 8;      // the size so far
    std::uint64_t pos = 8;    // where block tags are looked for
    std::uint64_t single = 0;
    bool indh = false, styl = false;
    // Walks the blocks by their tags. The size e and the position pos advance separately, because
    // after a chunk pos stays 4 bytes behind the end that e has counted. Once the header has
    // matched, only an abort or a failed read refuses the file; other stops keep the size reached.
    for (std::uint64_t iter = 0; iter < 64 * 1048576; ++iter) {
        if (aborted()) return 0;
        if (!v.has(pos, 8)) {
            if (v.readFailed()) return 0;
            break;
        }
        std::uint64_t step = 0;
        if (v.equals(pos, "CHNK") && pos >= 4) {
            // A chunk's length stands before its tag, unlike the other blocks. A length of 1100
            // counts as 1000, so e grows by 1000 and pos by 996.
            const std::uint64_t l = v.be32(pos - 4);
            const std::uint64_t by = l < 100 ? l : l - 100;
            // The next tag stands four bytes before the chunk's end; a chunk
            // that would not move the walk forward ends it.
            if (by <= 4) break;
            e += by;
            pos += by - 4;
            single = 0;
            continue;
        }
        // INDH and STYL count as blocks once each; a repeat is walked over as plain bytes. The
        // stored length leaves out the 8 bytes of tag and length, so 200 makes a step of 208.
        if (v.equals(pos, "DSET") || (!indh && v.equals(pos, "INDH")) || (!styl && v.equals(pos, "STYL"))) {
            if (v.equals(pos, "INDH")) indh = true;
            if (v.equals(pos, "STYL")) styl = true;
            step = std::uint64_t(v.be32(pos + 4)) + 8;
        } else if (v.equals(pos, "ETBL")) {
            // This table closes the document, so its length is added and the walk ends.
            e += std::uint64_t(v.be32(pos + 4)) + 8;
            break;
        }
        if (step) {
            e += step;
            pos += step;
            single = 0;
        } else {
            ++e;
            ++pos;
            // A run of 1048576 bytes without a known tag ends the walk; any block starts the count
            // again. The bytes of the run stay in the size.
            if (++single >= 1048576) break;
        }
        if (e > 52428800) break;
    }
    r->Size = e;
    return 1;
}

int RawFileSys::ParseLotusNotesNsf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), 1024);
    // The size field must be readable in full before it is used. A stored size of 0 is dropped
    // later by the matcher.
    if (!v.equals(0, "\x1A\x00\x00\x04\x00\x00\x2B\x00", 8) || !v.has(87, 4)) return 0;
    r->Size = v.le32(87);
    return 1;
}
