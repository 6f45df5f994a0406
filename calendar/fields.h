#pragma once
// Delimited field lookup.
// The system's own: 16-bit arguments taken by reference (a routine reads
// and writes its caller's variables), kept as they are (ARCHITECTURE.md).

#include <cstdint>

#include "platform/text.h"

namespace morlaven::calendar {

// The n-th field of `list` between occurrences of delimiter's first
// character: start (from 1) and length, without copying. Only the low 8 bits
// of n count, against a field counter that wraps from 255 to 0. A field
// that is not there gives start = list's length + 1, length 0; an empty
// list start 1, length 0; an empty delimiter length -1 with start left as
// it was. A start or length beyond 32767 raises 6 (a list that long has no
// 16-bit answer).
void FindField(const Text& list, const Text& delimiter, const int16_t& n,
               int16_t& start, int16_t& length);

}  // namespace morlaven::calendar
