/*
 * Judges sectors of file data with points of +1, 0 or -1, so that reconstructions that otherwise
 * look alike can be told apart. The constructor builds a signature index from the rows and
 * collects the extensions their type texts name; FirstSector and AfterBoundary then match sectors
 * against that index. Both write into the scratch list matches_ although they are const, so one
 * object cannot serve two threads at once. RaidNameExtension and RaidPickSample prepare the files
 * whose sectors are judged.
 */
#include "raid/RaidContentCheck.h"

#include <algorithm>

namespace {

constexpr std::size_t kSector = 512;

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Bytes a text file is made of: tab, line ends, printable ASCII, and the
// bytes of UTF-8 and the 8-bit code pages.
bool textByte(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b != 0x7F); }

std::size_t textBytes(const std::uint8_t* s)
{
    return std::size_t(std::count_if(s, s + kSector, textByte));
}

std::size_t zeroBytes(const std::uint8_t* s)
{
    return std::size_t(std::count(s, s + kSector, std::uint8_t(0)));
}

}  // namespace

bool RaidAllZero(const std::uint8_t* bytes, std::size_t size)
{
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

RaidContentSignatures::RaidContentSignatures(const std::vector<HeaderRecord>& rows)
{
    index_.Build(rows);
    for (std::size_t i = 0; i < index_.size(); ++i) {
        // A type text of "jpg, jpeg" puts JPG and JPEG into named_: it is cut at the commas, and
        // spaces around a part are dropped.
        const std::string text = upper(index_.row(i).typeText);
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            std::string part = text.substr(at, comma - at);
            part.erase(0, part.find_first_not_of(' '));
            part.erase(part.find_last_not_of(' ') + 1);
            if (!part.empty()) named_.insert(part);
            at = comma + 1;
        }
    }
}

// Finds the extension only as a whole word: JS is refused inside JSON because an O follows it, and
// the search goes on one character later.
bool RaidContentSignatures::lists(const std::string& typeText, const std::string& extension)
{
    const std::string text = upper(typeText);
    for (std::size_t at = text.find(extension); at != std::string::npos; at = text.find(extension, at + 1)) {
        const bool startOk = at == 0 || text[at - 1] == ' ' || text[at - 1] == ',';
        const std::size_t end = at + extension.size();
        const bool endOk = end == text.size() || text[end] == ',' || text[end] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

int RaidContentSignatures::FirstSector(const std::string& extension, const std::uint8_t* sector,
                                       std::size_t bytes) const
{
    bytes = std::min(bytes, kSector);
    if (bytes == 0) return 0;
    if (RaidAllZero(sector, bytes)) return -1;
    index_.Matches(sector, bytes, matches_);
    const bool named = !extension.empty() && named_.count(extension) != 0;
    // An extension that no row names cannot contradict a signature, so any match earns the point
    // and no match costs nothing.
    if (!named) return matches_.empty() ? 0 : 1;
    for (std::uint16_t m : matches_)
        if (lists(index_.row(m).typeText, extension)) return 1;
    // The type has a signature and this sector does not carry it.
    return -1;
}

// Reads 512 bytes from both pointers. The limits work out as 25 zero bytes in the sector before
// (512 / 20) and 460 text bytes in the sector after (512 * 9 / 10).
int RaidContentSignatures::AfterBoundary(const std::uint8_t* before, const std::uint8_t* after) const
{
    // Dense data followed by a whole sector of zeros: the block after the
    // boundary is not the file's.
    if (RaidAllZero(after, kSector)) return zeroBytes(before) < kSector / 20 ? -1 : 0;
    // The start of another file.
    index_.Matches(after, kSector, matches_);
    for (std::uint16_t m : matches_) {
        const SignatureIndex::Row& r = index_.row(m);
        // Signatures shorter than four bytes can turn up by chance inside ordinary data, so they
        // prove nothing here.
        if (r.offset == 0 && r.length >= 4) return -1;
    }
    // Text, then bytes no text holds (as the parity of text blocks does).
    if (textBytes(before) == kSector && textBytes(after) < kSector * 9 / 10) return -1;
    return 0;
}

std::string RaidNameExtension(const std::u16string& name)
{
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot + 1 >= name.size() || name.size() - dot - 1 > 8) return {};
    std::string out;
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= u'a' && c <= u'z') out.push_back(char(c - u'a' + 'A'));
        else if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) out.push_back(char(c));
        else return {};
    }
    return out;
}

void RaidPickSample(std::vector<RaidListedFile>& files, std::size_t limit)
{
    std::stable_sort(files.begin(), files.end(),
                     [](const RaidListedFile& a, const RaidListedFile& b) { return a.FirstSector < b.FirstSector; });
    if (files.size() <= limit || limit == 0) {
        if (limit == 0) files.clear();
        return;
    }
    std::vector<RaidListedFile> picked;
    picked.reserve(limit);
    // Ten files and a limit of 4 give the indices 0, 2, 5 and 7. There are more files than picks,
    // so the index grows at each step and no file is moved from twice.
    for (std::size_t k = 0; k < limit; ++k) picked.push_back(std::move(files[k * files.size() / limit]));
    files = std::move(picked);
}
