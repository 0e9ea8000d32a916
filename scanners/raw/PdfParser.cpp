// Carving parser of PDF documents. A linearized file declares its length;
// any other file is walked from its first "/Length", jumping over each
// stream by its declared length, to its "%%EOF". The file ends after that
// marker and the line ending written after it; when an incremental update
// follows (an object or a cross-reference section), the walk goes on to the
// update's own "%%EOF". A file whose end is not found is reported with 50
// bytes past the position reached.
#include <algorithm>
#include <string>

#include "scanners/raw/ParserSupport.h"
#include "scanners/raw/RawFileSys.h"

using namespace carve;

namespace {

std::uint64_t numberAt(CarveView& v, std::uint64_t at)
{
    std::uint64_t i = 0;
    while (i < 15 && (v.u8(at + i) == ' ' || v.u8(at + i) == '\t')) ++i;
    std::uint64_t n = 0;
    for (; i < 15 && v.has(at + i, 1); ++i) {
        const std::uint8_t c = v.u8(at + i);
        if (c < '0' || c > '9') break;
        if (n > (UINT64_MAX - 9) / 10) break;
        n = n * 10 + (c - '0');
    }
    return n;
}

struct PdfNames {
    std::string title;
    std::string date;
};

// Title and date markers at p. Returns how far the scan may move on (0:
// nothing here).
std::uint64_t nameMarkers(CarveView& v, std::uint64_t p, bool linearizedScan, PdfNames& n)
{
    if (n.title.empty()) {
        std::uint64_t text = 0;
        if (v.equals(p, "/Title ("))
            text = p + 8;
        else if (linearizedScan && v.equals(p, ":Title"))
            text = p + 6;
        else if (v.equals(p, "Title"))
            text = p + 5;
        if (text) {
            if (v.u8(text) == '(') ++text;
            std::string t;
            for (std::uint64_t i = text; i < text + 63 && v.has(i, 1); ++i) {
                const std::uint8_t c = v.u8(i);
                if (c == ')' || (linearizedScan && c == '<' && v.u8(i + 1) == '/')) break;
                t.push_back(char(c));
            }
            if (t.size() >= 4) {
                n.title = t;
                App().FoundName = latin(t);
            }
            return text + 1 - p;
        }
    }
    if (n.title.empty() && n.date.empty()) {
        std::uint64_t at = 0;
        if (v.equals(p, "/CreationDate (D:"))
            at = p + 17;
        else if (v.equals(p, "/CreationDate ("))
            at = p + 15;
        if (at) {
            char d[14];
            if (v.copy(at, d, 14)) {
                std::string s;
                s.append(d + 4, 2).append("-").append(d + 6, 2).append("-").append(d, 4).append(" ");
                s.append(d + 8, 2).append("-").append(d + 10, 2).append("-").append(d + 12, 2);
                n.date = s;
                App().FoundName = latin(s);
            }
            return 32;
        }
    }
    return 0;
}

// The end of a "%%EOF" marker at p: past the marker and the line ending
// actually written after it (CR LF, CR, LF or none).
std::uint64_t eofLineEnd(CarveView& v, std::uint64_t p)
{
    std::uint64_t e = p + 5;
    if (v.u8(e) == '\r') ++e;
    if (v.u8(e) == '\n') ++e;
    return e;
}

bool digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool blank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Whether an incremental update starts at p after optional white space: a
// cross-reference section ("xref") or an object ("N G obj").
bool updateFollows(CarveView& v, std::uint64_t p)
{
    for (int i = 0; i < 64 && blank(v.u8(p)); ++i) ++p;
    if (v.equals(p, "xref")) return true;
    std::uint64_t q = p;
    for (int pass = 0; pass < 2; ++pass) {
        const std::uint64_t from = q;
        while (q - from < 10 && digit(v.u8(q))) ++q;
        if (q == from || !blank(v.u8(q))) return false;
        while (q - from < 20 && blank(v.u8(q))) ++q;
    }
    return v.equals(q, "obj");
}

}  // namespace

int RawFileSys::ParsePdf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi)
{
    return parsePdf(r, d, StartSectorOf(lo, hi), false);
}

int RawFileSys::parsePdf(FoundItemRecord* r, DriveId d, std::uint64_t start, bool illustrator)
{
    clear(r);
    const std::uint64_t S = SectorSize();
    const std::uint64_t patience = S * 2048;  // positions scanned without progress
    CarveView v(*this, d, start, kOpenLimit);
    if (!v.equals(0, "%PDF", 4)) return 0;
    if (!illustrator && v.find("/Metadata", 0, std::min<std::uint64_t>(S, 1024 + 8))) return 0;
    bool accepted = illustrator;
    PdfNames names;
    App().FoundName.clear();
    std::uint64_t position = 13;
    bool endFound = false;  // position is the file's end, not where the walk gave up

    auto finish = [&]() {
        if (!accepted) return 0;
        const std::uint32_t size = std::uint32_t(std::min<std::uint64_t>(endFound ? position : position + 50, UINT32_MAX));
        if (illustrator) {
            PdfEndOffset = size;
            return 0;
        }
        AppendSectorSuffix(start);
        r->Size = size;
        return 1;
    };

    // Skips a stream by its declared length: returns the next position.
    auto streamSkip = [&](std::uint64_t p) { return p + numberAt(v, p + 8) + 14; };

    const std::uint64_t kindEnd = 13 + patience + 11;
    const auto lin = v.find("/Linearized", 13, kindEnd);
    const auto len = v.find("/Length", 13, kindEnd);
    if (aborted()) {
        accepted = accepted && true;
        return finish();
    }
    if (!lin && !len) {
        accepted = true;
        position = 13 + patience;
        return finish();
    }
    if (lin && (!len || *lin < *len)) {
        accepted = true;
        const std::uint64_t winStart = *lin / S * S;
        const std::uint64_t winEnd = winStart + 2 * S;
        std::uint64_t h = 0, t = 0, l = 0;
        bool hSeen = false, tSeen = false, lSeen = false;
        for (std::uint64_t p = std::max<std::uint64_t>(winStart + 12, 0); p + 2 <= winEnd && v.has(p, 2); ++p) {
            if (v.equals(p, "/H")) h = numberAt(v, p + 3), hSeen = true;
            else if (v.equals(p, "/T")) t = numberAt(v, p + 3), tSeen = true;
            else if (v.equals(p, "/L ")) l = numberAt(v, p + 3), lSeen = true;
            position = p;
            if (hSeen && tSeen && lSeen) break;
        }
        if (!lSeen || l <= *lin) return finish();
        position = l;
        // Name, from a window near the first-page hint position.
        const std::uint64_t adjust = (l > 80 * S && t >= 60 * S) ? 20 * S + h + h / 2 : h + h / 2;
        if (tSeen && t >= adjust) {
            const std::uint64_t tp = t - adjust;
            const std::uint64_t w = l >= 200 * S ? 100 * S : l >= 100 * S ? 50 * S : l >= 50 * S ? 21 * S
                                                                              : l >= 8 * S ? 4 * S : 2 * S;
            const std::uint64_t base = tp / S * S;
            for (std::uint64_t p = tp; p < base + w && v.has(p, 1) && names.title.empty() && !aborted(); ++p)
                nameMarkers(v, p, true, names);
        }
        // Incremental updates appended after the declared length.
        position = l;
        endFound = true;
        for (int updates = 0; updates < 100000 && !aborted() && updateFollows(v, position); ++updates) {
            std::uint64_t p = position;
            std::uint64_t counter = 0;
            bool ended = false;
            while (counter < patience && v.has(p, 1) && !aborted()) {
                if (v.equals(p, "/Length")) {
                    p = streamSkip(p);
                    counter = 0;
                    continue;
                }
                if (v.equals(p, "%%EOF")) {
                    p = eofLineEnd(v, p);
                    ended = true;
                    break;
                }
                ++p;
                ++counter;
            }
            position = p;
            if (!ended) {
                endFound = false;
                break;
            }
        }
        return finish();
    }

    // Not linearized: walk from the first "/Length".
    accepted = true;
    std::uint64_t p = *len;
    std::uint64_t counter = 0;
    while (!aborted()) {
        if (counter >= patience || !v.has(p, 1)) break;
        if (v.equals(p, "/Length")) {
            p = streamSkip(p);
            counter = 0;
            continue;
        }
        if (v.equals(p, "%%EOF")) {
            p = eofLineEnd(v, p);
            if (!updateFollows(v, p)) {
                endFound = true;
                break;
            }
            counter = 0;
            continue;
        }
        if (const std::uint64_t step = nameMarkers(v, p, false, names)) {
            p += step;
            counter += step;
            continue;
        }
        ++p;
        ++counter;
    }
    position = p;
    return finish();
}
