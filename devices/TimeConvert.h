#pragma once
// Time stamps of file systems and file formats turned into one calendar
// record, and bounded lengths of zero-terminated UTF-16 names.
//
// Unless a function says otherwise it writes year, month, day, hour, minute
// and second and leaves day of the week and milliseconds as they were.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/Types.h"

// Seconds since 1904-01-01 00:00:00 UTC (HFS and HFS+) to local time.
void HfsTimeToSystemTime(SystemTime& out, std::uint32_t seconds);

// Fourteen digits in a row, YYYYMMDDhhmmss. A part that is missing or is
// not a number gives 0.
void DigitStringToSystemTime(SystemTime& out, std::string_view digits);

// A time written as the decimal number HHMMSS and a date as DDMMYYYY, both
// without their leading zeros.
void PackedNumbersToSystemTime(SystemTime& out, std::uint32_t time, std::uint32_t date);

// A DOS time and date (FAT directory entries) taken apart field by field;
// out-of-range fields become 0 (the month 12).
void DosDateTimeToSystemTime(SystemTime& out, std::uint32_t dosTime, std::uint32_t dosDate);

// A file time (100-ns units since 1601-01-01, no time-zone shift) given as
// its two halves. Fills the whole record, day of the week and milliseconds
// included. Returns false, leaving the record alone, for a value of 2^63 or
// more.
bool FileTimePartsToSystemTime(SystemTime& out, std::uint32_t low, std::uint32_t high);

// The DOS date (high 16 bits) and time (low 16 bits) through a file time,
// so the whole record is filled. Returns false, leaving the record alone,
// for a date or time that is not a real one (month 0, 30 February, second
// 60, ...).
bool DosDateTimeToSystemTimeViaFileTime(SystemTime& out, std::uint32_t dosDateTime);

// Units before the first zero unit, at most 260 (a full path); 0 for null.
std::size_t WideStrLenMaxPath(const char16_t* text);

// Units before the first zero unit, at most 255 (a file name); 0 for null.
std::size_t WideNameLength(const char16_t* text);

