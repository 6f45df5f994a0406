#pragma once
// The configuration file: WelcomeDir, DayFileDir and MonthMode.

#include <cstdint>

#include "driver/files.h"
#include "platform/text.h"

namespace morlaven::driver {

// ConfigPath from the command tail: leading blanks dropped, a-z upper-cased,
// ended at a CR or NUL, trailing blanks kept.
Text ConfigPathFromTail(const Text& commandTail);

// A whole-line item read from `slot` (62 at the end of the file).
Text ReadLineItem(FileServices& files, int16_t slot);
// A number item read from `slot` (62 at the end, 6 outside -32768..32767).
int16_t ReadNumberItem(FileServices& files, int16_t slot);

// Opens `configPath` for reading as slot 1, reads the three items and closes
// all files. Failures raise their codes.
void ReadConfiguration(FileServices& files, const Text& configPath,
                       Text& welcomeDir, Text& dayFileDir, int16_t& monthMode);

}  // namespace morlaven::driver
