#pragma once
// Changes the user makes to the signature database: adding a signature of
// their own, changing a type's average size, removing a type they added.
//
// The database shipped in the application folder is never written. The
// first change copies it to the user's data folder (UserHeaderFilePath)
// and every later change goes to that copy, which the program loads in
// place of the shipped file from then on. A change is made on a copy of
// the loaded rows (ticks made on the File List page included), the whole
// file is written through QSaveFile, and only when that succeeded do the
// loaded rows take the change; a failed write leaves the old file and the
// old rows and says why.
//
// Type ids 0..235 select the built-in parsers and are never renumbered;
// user types take the ids 236..255, one byte.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "scanners/raw/HeaderRecord.h"

class HeaderList;

constexpr std::uint8_t kFirstUserTypeId = 236;
constexpr std::uint8_t kLastUserTypeId = 255;
// Average sizes are given in KB: 1 KB to 2048 MB.
constexpr std::uint64_t kMaxAverageSizeKb = 2097152;

// Where the user's copy of the database lives (AppDataLocation).
QString UserHeaderFilePath();

// The file to load at start-up: the user's copy when it exists, else the
// shipped file. When the shipped file's built-in rows differ from the
// copy's (a newer program), the copy is rewritten with the shipped
// built-in rows, keeping each built-in type's size and tick (by type id
// and position among the rows of that id) and every user row after them.
// A copy that cannot be read or rewritten is left alone and loaded as it is.
QString PrepareHeaderFile(const QString& shippedPath, const QString& userPath, QString* message = nullptr);

// Why the last addition of a user signature returned false: 0 nothing to
// report (or already reported), 1 learned size zero, 2 the user kept the
// existing type, 3 learned size out of range, 4 manual entry refused with
// its own message. GUI thread only.
std::uint32_t& AddHeaderResult();

// The group names in the order the add panels list them (group = index + 1).
const std::array<const char*, 8>& HeaderGroupNames();

// A signature the user adds.
struct UserSignature {
    QString description;
    QString typeText;
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;  // 1..8
    std::uint32_t sizeKb = 0;         // 1..kMaxAverageSizeKb
    std::uint8_t group = 0;           // 1..8
};

// The record written for a user signature with the type id ID. The
// description is cut at 259 characters (the field keeps its terminating
// zero); the type text fills its 16 bytes and its length field says how
// long the text was.
HeaderRecord MakeUserRecord(const UserSignature& signature, std::uint8_t id);

// The id a new user row gets: one above the largest user id in ROWS, or
// the first user id; -1 when none is left.
int NextUserTypeId(const std::vector<HeaderRecord>& rows);

// True when a row's type text equals TEXT, ignoring case (whole strings).
bool TypeTextExists(const std::vector<HeaderRecord>& rows, const QString& text);

// Writes ROWS over PATH atomically; false with a message when it fails.
bool WriteHeaderFile(const QString& path, const std::vector<HeaderRecord>& rows, QString* error);

// The outcome of one change.
struct HeaderEdit {
    bool ok = false;
    QString message;    // why it failed, for the user
    int typeId = -1;    // the new row's id (add)
};

// The editor works on LIST (App().Headers() in the program) and on the file
// *PATH names (App().HeaderFilePath); a change to the shipped file goes to
// USERPATH instead and *PATH then names the copy.
class HeaderEditor {
public:
    HeaderEditor(HeaderList& list, QString& path, QString userPath)
        : list_(list), path_(path), userPath_(std::move(userPath)) {}

    HeaderEdit Add(const UserSignature& signature);
    // Sets the average size of the first row with type id ID.
    HeaderEdit ChangeSize(std::uint8_t id, std::uint64_t sizeKb);
    // Removes the first user row (not the file's first row) with type id
    // ID; later user rows move down by one id. Built-in rows keep theirs.
    HeaderEdit Remove(std::uint8_t id);

private:
    HeaderEdit commit(std::vector<HeaderRecord> rows, int typeId);

    HeaderList& list_;
    QString& path_;
    QString userPath_;
};

// The size field of the add and edit panels: the decimal number in TEXT, in
// MB when MEGABYTES (times 1024 in 64 bits), as KB; 0 when it is no number.
std::uint64_t SizeTextToKb(const QString& text, bool megabytes);
bool AverageSizeInRange(std::uint64_t sizeKb);
