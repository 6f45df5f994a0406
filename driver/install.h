#pragma once
// Day-file installation: the day-file table, InstallDay and CopyDayFile.
// The system's own: 16-bit arguments taken by reference (a routine reads
// and writes its caller's variables), kept as they are (ARCHITECTURE.md).

#include <cstdint>
#include <string_view>

#include "driver/files.h"
#include "driver/run_state.h"
#include "platform/text.h"
#include "screen/console.h"

namespace morlaven::driver {

// The credit line appended to every installed welcome file.
inline constexpr std::string_view kCreditLine =
    "Created Using: MORLAVEN.EXE from Morlaven Home BBS, 555-0100";
static_assert(kCreditLine.size() == 60);

// The welcome file's name, appended to WelcomeDir.
inline constexpr char kWelcomeName[] = "\\MORLAVEN.";

// The name part of the day file of `dayNumber` (1-7 weekday mode, 1-31
// day-of-month mode), appended to DayFileDir; empty outside the table.
Text DayFileName(int16_t monthMode, int16_t dayNumber);

// The percentage of the progress display: copied / total rounded to a
// 64-bit mantissa, times 100 rounded to a 64-bit mantissa, rounded down.
// 0 / 0 is an invalid operation: error 6.
int16_t Percentage(int32_t copied, int32_t total);

// Copies sourcePath over destPath with the progress display based at
// (row, column). The copy goes into the replacement of destPath; all files
// are closed on return. With `progressSeen` (a terminal shows the display,
// or snapshots keep it) the bytes of each percentage are written out
// before it is drawn, so that a failure shows at the block it came in;
// otherwise they are written as the buffer fills and at the close, and a
// failure raises the same code about the same file there.
void CopyDayFile(screen::Console& console, FileServices& files,
                 const Text& sourcePath, const Text& destPath,
                 const int16_t& row, const int16_t& column, const Text& dayName,
                 const int16_t& dayNumber, const int16_t& monthMode,
                 bool progressSeen = true);

// Installs the day file `name`, the table entry of run.DayNumber: sets
// run.SourcePath and run.DestPath, copies, appends the credit line and
// puts the new welcome file in place; `progressSeen` as for CopyDayFile.
void InstallDay(screen::Console& console, FileServices& files, RunState& run,
                const Text& name, bool progressSeen = true);

}  // namespace morlaven::driver
