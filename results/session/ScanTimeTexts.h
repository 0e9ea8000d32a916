#pragma once
// The elapsed and remaining times of the scanning page.
//
// A time reads as its nonzero parts, hours, minutes and seconds, each a
// plain number and the word (always the plural), and then "elapsed" or
// "left": 3,605 seconds read "1 hours 5 seconds elapsed". The words come
// from the translation context "ScanResults".
//
// The remaining time of a phase is the time so far scaled by the work
// still to do: (maximum - value) / value x elapsed seconds, truncated. All
// of it is computed in 64 bits.

#include <QString>
#include <cstdint>

// Empty for 0 seconds.
QString ElapsedTimeText(std::int64_t seconds);
QString TimeLeftText(std::int64_t seconds);

// Seconds still to go at VALUE of MAXIMUM after ELAPSED seconds; 0 or less
// when nothing can be said (no value yet, no time yet, or the value at or
// past the maximum).
std::int64_t RemainingSeconds(std::uint32_t maximum, std::uint32_t value, std::int64_t elapsedSeconds);
