#pragma once
// The configuration file: WelcomeDir, DayFileDir and MonthMode.

#include <cstdint>

#include "driver/files.h"
#include "platform/text.h"

namespace morlaven::driver {

// ConfigPath from the command tail: leading blanks dropped, a-z upper-cased,
// ended at a CR or NUL, trailing blanks kept.
Text ConfigPathFromTail(const Text& commandTail);

// A whole-line item read from `slot` (62 at the end of the file). A CR ends
// it unless it directly follows a LF (within the line), and a LF right after
// that CR is consumed; LFs are part of the value; NULs are dropped; a Ctrl-Z
// is the end of the file and is left unread, so later items see the end too.
Text ReadLineItem(FileServices& files, int16_t slot, bool* endedByCr = nullptr);
// A number item read from `slot` (62 at the end, 6 outside -32768..32767).
// Blanks are skipped; the text runs to a blank, comma, CR, Ctrl-Z or the
// end, and is consumed with the blank, comma or CR (and a LF after the CR)
// that ends it. Tabs and LFs in it are passed over. Read exactly: sign,
// digits, fraction, E or D exponent, or &H / &O digits (letters of either
// case); rounded to the nearest, halves to even. No number gives 0.
int16_t ReadNumberItem(FileServices& files, int16_t slot);

// Opens `configPath` for reading as slot 1, reads the three items and closes
// all files. Failures raise their codes. The items are written back through
// references, as the system's own routine gives them (ARCHITECTURE.md).
void ReadConfiguration(FileServices& files, const Text& configPath,
                       Text& welcomeDir, Text& dayFileDir, int16_t& monthMode);

}  // namespace morlaven::driver
