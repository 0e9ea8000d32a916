#pragma once
// The signature a user types: the checks of the manual entry panel, in
// the order the panel applies them, and the conversion of the typed
// header text ("01 ff 0c") to bytes.

#include <QString>
#include <cstdint>
#include <vector>

#include "preferences/SignatureDatabase.h"

// "01 ff 0c" and "01 ff 0c " are well formed; "01ff0c" is not. Blanks at
// positions 2, 5, 8, ...; hexadecimal digits elsewhere (not checked when
// the text ends with a blank).
bool HeaderTextWellFormed(const QString& text);

// Two characters per group at positions 0, 3, 6, ...; a group that starts
// with a blank gives 0x20. The value is carried from group to group, so
// "4d 5" gives 4D D5.
std::vector<std::uint8_t> HeaderTextBytes(const QString& text);

struct ManualEntry {
    QString name, extension, size, header, offset;
    bool megabytes = false;
    std::uint8_t group = 1;  // 1..8
};

// The first check that fails, as the message shown (empty when the entry
// is fine); on success *out holds the signature to add.
QString CheckManualEntry(const ManualEntry& entry, UserSignature* out);
