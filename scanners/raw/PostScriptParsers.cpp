// Carving parsers of PostScript, Encapsulated PostScript and Illustrator
// files. PostScript has no length field: the end is found by its comments
// ("%%EOF", "%%Pages: 1", "showpage"), by the offsets of a DOS EPS header,
// or by walking the document-structuring comments. Comments are matched
// only where they start a line, so text inside strings and data does not
// end a file.
#include <algorithm>
#include <cstring>
#include <string>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

// A "%%" comment that starts a line: pos is where its text starts after
// `lead` bytes ("%%" or "%").
bool atLineStart(CarveView& v, std::uint64_t commentStart)
{
    if (commentStart == 0) return true;
    const std::uint8_t c = v.u8(commentStart - 1);
    return c == '\n' || c == '\r';
}

// First s in [from, to) where `text` stands with the "%%" that begins it at
// a line start; `back` is how many bytes before the match the "%%" begins.
std::optional<std::uint64_t> findComment(CarveView& v, std::string_view text, std::uint64_t back, std::uint64_t from,
                                         std::uint64_t to)
{
    std::uint64_t at = from;
    while (auto p = v.find(text, at, to)) {
        if (*p >= back && v.equals(*p - back, "%%", std::min<std::uint64_t>(back, 2)) && atLineStart(v, *p - back))
            return p;
        at = *p + 1;
    }
    return std::nullopt;
}

// The first of several "%%" comments that starts a line in [from, to), in
// one pass: where it stands and which of `texts` it is. The same place as
// the earliest of findComment(text, 0, ...) over the texts, without reading
// the range once per text.
struct CommentHit {
    std::uint64_t at = 0;
    std::size_t which = 0;
};

std::optional<CommentHit> findFirstComment(CarveView& v, std::initializer_list<std::string_view> texts,
                                           std::uint64_t from, std::uint64_t to)
{
    // Stepping from '%' to '%' (memchr) is several times faster than
    // searching for a two-byte pattern.
    std::uint64_t pos = from;
    while (pos < to) {
        if (aborted()) return std::nullopt;
        std::size_t avail = 0;
        const std::uint8_t* p = v.at(pos, avail);
        if (!p) return std::nullopt;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(avail, to - pos));
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(p, '%', n));
        if (!hit) {
            pos += n;
            continue;
        }
        const std::uint64_t q = pos + std::uint64_t(hit - p);
        if (v.u8(q + 1) == '%' && atLineStart(v, q)) {
            std::size_t i = 0;
            for (const std::string_view text : texts) {
                if (q + text.size() <= to && v.equals(q, text.data(), text.size())) return CommentHit{q, i};
                ++i;
            }
        }
        pos = q + 1;
    }
    return std::nullopt;
}

// Decimal number after optional blanks in the 15 bytes at `at`; 0 when none.
std::uint64_t numberAt(CarveView& v, std::uint64_t at)
{
    std::uint64_t i = 0;
    while (i < 15 && (v.u8(at + i) == ' ' || v.u8(at + i) == '\t')) ++i;
    std::uint64_t n = 0;
    for (; i < 15 && v.has(at + i, 1); ++i) {
        const std::uint8_t c = v.u8(at + i);
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<std::uint64_t> earliest(std::initializer_list<std::optional<std::uint64_t>> list)
{
    std::optional<std::uint64_t> best;
    for (const auto& x : list)
        if (x && (!best || *x < *best)) best = x;
    return best;
}

// Where a PostScript program without document-structuring comments ends,
// looking at most `limit` bytes: such a program is text, so it ends before
// the first byte that text does not hold (a control character other than
// tab, line feed, form feed and carriage return). When a NUL ends it (the
// zeros after a file's last byte) the text is the file; after any other
// byte it ends with its last complete line, as every writer ends one.
std::uint64_t textEnd(CarveView& v, std::uint64_t limit)
{
    std::uint64_t at = 0, lastLineEnd = 0;
    std::uint8_t stop = 0;
    bool stopped = false;
    while (at < limit && !stopped) {
        std::size_t avail = 0;
        const std::uint8_t* p = v.at(at, avail);
        if (!p) break;
        avail = std::size_t(std::min<std::uint64_t>(avail, limit - at));
        std::size_t i = 0;
        for (; i < avail; ++i) {
            const std::uint8_t c = p[i];
            if (c == '\n' || c == '\r') {
                lastLineEnd = at + i + 1;
            } else if ((c < 0x20 && c != '\t' && c != '\f') || c == 0x7F) {
                stop = c;
                stopped = true;
                break;
            }
        }
        at += i;
    }
    if (!stopped || stop == 0) return at;
    return lastLineEnd ? lastLineEnd : at;
}

}  // namespace

std::uint64_t RawFileSys::postScriptTextEnd(DriveId d, std::uint64_t startSector, std::uint64_t limit)
{
    CarveView v(*this, d, startSector, limit);
    return textEnd(v, limit);
}

int RawFileSys::ParsePostScript(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 5242880;
    CarveView v(*this, d, StartSectorOf(lo, hi), kWindow);
    if (!v.equals(0, "%!Po", 4) || v.equals(15, "EPSF", 4) || aborted()) return 0;
    const auto p = findComment(v, "Pages: 1", 2, 0, kWindow);
    if (!p) return 0;
    r->Size = *p + 10;
    return 1;
}

int RawFileSys::ParsePostScriptToEof(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    constexpr std::uint64_t kWindow = 10485760;
    CarveView v(*this, d, StartSectorOf(lo, hi), kWindow);
    if (!v.equals(0, "%!PS", 4) || v.equals(15, "EPSF", 4)) return 0;
    if (v.equals(11, "2.0", 3)) {
        std::uint64_t p = 11;
        while (p < kWindow - 8 && !aborted()) {
            const auto eof = findComment(v, "%EOF", 1, p, kWindow - 8);
            const auto pages = findComment(v, "Pages: 1", 2, p, kWindow - 8);
            const auto next = earliest({eof, pages});
            if (!next) break;
            if (next == eof) {
                const std::uint8_t a = v.u8(*eof + 4), b = v.u8(*eof + 5);
                if ((a == '\r' && b == '\r') || (a == '\n' && b == '\n')) {
                    p = *eof + 5;
                    continue;
                }
                r->Size = *eof + 7;
                break;
            }
            const std::uint64_t q = *pages;
            if (v.u8(q + 8) == '\n' && v.u8(q + 9) == '\n') {
                p = q + 10;
                continue;
            }
            bool more = false;
            for (std::uint64_t k = 8; k <= 12; ++k) {
                if (v.u8(q + k) == '%') {
                    p = q + k + 1;
                    more = true;
                    break;
                }
            }
            if (more) continue;
            r->Size = q + 11;
            break;
        }
        return 1;
    }
    if (v.equals(11, "3.1\r", 4)) {
        if (const auto eof = findComment(v, "%EOF", 1, 11, kWindow)) r->Size = *eof + 6;
        return 1;
    }
    if (v.equals(11, "3.0", 3) || v.equals(12, "3.0", 3)) {
        if (const auto eof = findComment(v, "%EOF", 1, 12, kWindow)) r->Size = *eof + 5;
        return 1;
    }
    return 0;
}

int RawFileSys::ParseEpsDosHeader(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    CarveView v(*this, d, StartSectorOf(lo, hi), 1024);
    if (!v.equals(0, "\xC5\xD0\xD3\xC6", 4) || !v.has(0, 28)) return 0;
    r->Size = std::uint64_t(v.le32(20)) + v.le32(24);
    return 1;
}

int RawFileSys::ReadEpsTitleAndDate(DriveId d, std::uint64_t startSector, std::uint64_t s)
{
    const std::uint64_t ss = SectorSize();
    const std::uint64_t end = s / ss * ss + 2 * ss;
    CarveView v(*this, d, startSector, end);
    const auto title = v.find("%%Title:", s, end);
    const auto date = v.find("%%CreationDate:", s, end);
    const auto first = earliest({title, date});
    if (!first) return 0;
    std::uint64_t from = 0;
    std::vector<std::string_view> stops{"%%"};
    if (first == title) {
        from = v.equals(*first + 8, " (", 2) ? *first + 10 : *first + 9;
        stops.insert(stops.end(), {".EPS", ".eps", ".ai", ".AI"});
    } else {
        from = *first + 16;
    }
    std::string text;
    for (std::uint64_t i = from; i < from + 127 && v.has(i, 1); ++i) {
        bool stop = false;
        for (std::string_view st : stops) stop = stop || v.equals(i, st);
        if (stop) break;
        text.push_back(char(v.u8(i)));
    }
    App().FoundName = latin(text);
    return 1;
}

std::uint64_t RawFileSys::ScanDscSections(std::uint64_t s, DriveId d, std::uint64_t startSector, bool* noSections)
{
    if (noSections) *noSections = false;
    constexpr std::uint64_t kWindow = 20971520;
    const std::uint64_t base = s / SectorSize() * SectorSize();
    const std::uint64_t end = base + kWindow;
    CarveView v(*this, d, startSector, end);
    if (!v.has(base, 1)) return s;

    // First section comment: embedded data or the prolog are stepped over.
    std::uint64_t p = s + 14;
    const auto first = findFirstComment(v, {"%%BeginData", "%%BeginProlog", "%%EOF"}, p, end);
    if (!first) {
        if (noSections) *noSections = true;
        return end;
    }
    if (first->which == 2) return first->at + 6;
    p = first->which == 0 ? first->at + numberAt(v, first->at + 12) + 35 : first->at + 25;

    // Then the setup section, whose gradient data may hold anything, and the end.
    while (p < end && !aborted()) {
        const auto next = findFirstComment(v, {"%%BeginSetup", "%%EOF"}, p, end);
        if (!next) return end;
        if (next->which == 1) return next->at + 6;
        p = next->at + 13;
        int state = 1;  // 1 setup, 2 non-printing block, 3 gradient
        while (state && p < end && !aborted()) {
            if (state == 1) {
                const auto np = v.find("Begin_NonPrinting", p, end);
                const auto es = findComment(v, "%%EndSetup", 0, p, end);
                const auto next = earliest({np, es});
                if (!next) return end;
                if (next == es) {
                    p = *es + 11;
                    state = 0;
                } else {
                    p = *np + 18;
                    state = 2;
                }
            } else if (state == 2) {
                const auto g = v.find("_BeginGradient", p, end);
                const auto e = v.find("End_NonPrinting", p, end);
                const auto next = earliest({g, e});
                if (!next) return end;
                if (next == e) {
                    p = *e + 16;
                    state = 1;
                } else {
                    p = *g + 15;
                    state = 3;
                }
            } else {
                const auto hex = v.find("<\n", p, end);
                const auto e = v.find("_EndGradient", p, end);
                const auto next = earliest({hex, e});
                if (!next) return end;
                if (next == e) {
                    p = *e + 13;
                    state = 2;
                } else {
                    std::uint64_t q = *hex + 82;
                    while (q < end && v.u8(q) == '\n') q += 81;
                    p = std::max(*hex + 2, q - 80);
                }
            }
        }
    }
    return std::min(p, end);
}

int RawFileSys::ParseEpsBinary(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t ss = SectorSize();
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.has(0, 16)) return 0;
    QString& name = App().FoundName;
    if (v.equals(0, "\xC5\xD0\xD3\xC6", 4)) {
        const std::uint64_t psOff = v.le32(4), psLen = v.le32(8), tiffOff = v.le32(20), tiffLen = v.le32(24);
        const std::uint64_t base = psOff / ss * ss;
        const std::uint64_t end = base + 10 * ss;
        if (!v.has(base, 1)) return 0;
        if (const auto t = v.find("%%Title: ", psOff, end)) {
            const auto e1 = v.find(".EPS", *t + 9, end);
            const auto e2 = v.find(".eps", *t + 9, end);
            if (const auto e = earliest({e1, e2})) {
                const std::string text = v.text(*t + 9, std::size_t(std::min<std::uint64_t>(*e - (*t + 9), 127)));
                name = latin(text);
            }
        }
        if (psOff < tiffOff)
            r->Size = tiffOff + tiffLen;
        else if (psOff > tiffOff)
            r->Size = psOff + psLen;
        AppendSectorSuffix(start);
        return 1;
    }
    if (!v.equals(0, "%!PS-Adobe", 10)) return 0;
    if (v.equals(15, "EPSF-1.2", 8)) {
        ReadEpsTitleAndDate(d, start, 15);
        constexpr std::uint64_t kWindow = 20971520;
        const std::uint64_t end = 15 / ss * ss + kWindow;
        const auto show = v.find("showpage", 15, end);
        const auto eof = findComment(v, "%%EOF", 0, 15, end);
        if (const auto first = earliest({show, eof}))
            r->Size = first == show ? *show + 11 : *eof + 8;
        else
            r->Size = end;
    } else if (v.equals(15, "EPSF-2.0", 8)) {
        ReadEpsTitleAndDate(d, start, 15);
        r->Size = 20971520;
    } else if (v.equals(15, "EPSF-3.0", 8)) {
        ReadEpsTitleAndDate(d, start, 24);
        r->Size = ScanDscSections(24, d, start);
    } else if (!v.equals(15, "EPSF", 4)) {
        return 0;
    }
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseIllustratorEps(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    CarveView v(*this, d, start, 2ull * SectorSize());
    if (!v.equals(0, "%!PS", 4) || v.equals(15, "EPSF", 4)) return 0;
    ReadEpsTitleAndDate(d, start, 15);
    bool noSections = false;
    r->Size = ScanDscSections(15, d, start, &noSections);
    // A program without document structure is plain text: it ends with its
    // text (see postScriptTextEnd), not with the window.
    if (noSections) {
        const std::uint64_t size = r->Size;  // a packed field: copied before use
        r->Size = std::min(size, postScriptTextEnd(d, start, size));
    }
    AppendSectorSuffix(start);
    return 1;
}

int RawFileSys::ParseIllustratorPdf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    clear(r);
    const std::uint64_t start = StartSectorOf(lo, hi);
    const std::uint64_t ss = SectorSize();
    CarveView v(*this, d, start, ss);
    if (!v.equals(0, "%PDF", 4)) return 0;
    const bool metadata = v.find("/Metadata", 0, std::min<std::uint64_t>(ss, 1024 + 8)).has_value();
    if (!metadata) return parsePdf(r, d, start, false);
    PdfEndOffset = 0;
    parsePdf(r, d, start, true);
    if (PdfEndOffset == 0) return 0;
    clear(r);
    r->Size = PdfEndOffset;
    return 1;
}
