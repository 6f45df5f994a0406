#include "driver/install.h"

#include <algorithm>
#include <array>

#include "driver/run_state.h"
#include "platform/error.h"

namespace morlaven::driver {

namespace {

__extension__ typedef unsigned __int128 Wide;

// The day-file table: weekday mode, then day-of-month mode. Day 27's name
// has no final dot; the file system reads both forms alike.
constexpr std::array<const char*, 7> kWeekdayFiles = {
    "\\SUNG.", "\\MONG.", "\\TUEG.", "\\WEDG.",
    "\\THUG.", "\\FRIG.", "\\SATG."};
constexpr std::array<const char*, 31> kMonthDayFiles = {
    "\\1g.",  "\\2g.",  "\\3g.",  "\\4g.",  "\\5g.",  "\\6g.",  "\\7g.",
    "\\8g.",  "\\9g.",  "\\10g.", "\\11g.", "\\12g.", "\\13g.", "\\14g.",
    "\\15g.", "\\16g.", "\\17g.", "\\18g.", "\\19g.", "\\20g.", "\\21g.",
    "\\22g.", "\\23g.", "\\24g.", "\\25g.", "\\26g.", "\\27g",  "\\28g.",
    "\\29g.", "\\30g.", "\\31g."};

constexpr int32_t kBlockSize = 15;

int BitLength(Wide value) {
  int bits = 0;
  while (value != 0) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

// Rounds value / 2^shift to the nearest integer, halves to even.
Wide RoundShift(Wide value, int shift) {
  if (shift <= 0) return value;
  Wide kept = value >> shift;
  Wide rest = value & ((Wide{1} << shift) - 1);
  Wide half = Wide{1} << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  return kept;
}

// The smallest copied count above `copied` whose percentage differs, found
// by bisection: the percentage never falls as copied grows.
int32_t NextChange(int32_t copied, int32_t total, int16_t percentage) {
  int32_t low = copied;  // percentage(low) == percentage
  int32_t high = total;
  if (Percentage(high, total) == percentage) return total + 1;
  while (high - low > 1) {
    int32_t middle = low + (high - low) / 2;
    if (Percentage(middle, total) == percentage) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return high;
}

}  // namespace

Text DayFileName(int16_t monthMode, int16_t dayNumber) {
  if (monthMode == 0) {
    if (dayNumber >= 1 && dayNumber <= 7)
      return kWeekdayFiles[static_cast<size_t>(dayNumber - 1)];
  } else if (dayNumber >= 1 && dayNumber <= 31) {
    return kMonthDayFiles[static_cast<size_t>(dayNumber - 1)];
  }
  return Text();
}

int16_t Percentage(int32_t copied, int32_t total) {
  // Extended precision: a 64-bit mantissa, each operation rounded to
  // nearest, computed exactly in integers so no platform's long double
  // decides the figures.
  if (total == 0) Raise(err::kOverflow);  // 0 / 0 is an invalid operation
  if (copied <= 0) return 0;
  if (copied >= total) return 100;
  const Wide numerator = static_cast<Wide>(copied);
  const Wide denominator = static_cast<Wide>(total);
  // The quotient as mantissa * 2^-exponent with 2^63 <= mantissa < 2^64.
  int exponent = 63 + BitLength(denominator) - BitLength(numerator);
  if ((numerator << exponent) < (denominator << 63)) ++exponent;
  const Wide scaled = numerator << exponent;
  Wide mantissa = scaled / denominator;
  const Wide rest = scaled % denominator;
  if (rest * 2 > denominator ||
      (rest * 2 == denominator && (mantissa & 1) != 0)) {
    ++mantissa;
  }
  if (mantissa == (Wide{1} << 64)) {
    mantissa >>= 1;
    --exponent;
  }
  // Times 100, rounded back to 64 significant bits.
  Wide product = mantissa * 100;
  int dropped = BitLength(product) - 64;
  product = RoundShift(product, dropped);
  if (product == (Wide{1} << 64)) {
    product >>= 1;
    ++dropped;
  }
  // Rounded down to a whole number.
  return static_cast<int16_t>(product >> (exponent - dropped));
}

void CopyDayFile(screen::Console& console, FileServices& files,
                 const Text& sourcePath, const Text& destPath,
                 const int16_t& row, const int16_t& column, const Text& dayName,
                 const int16_t& dayNumber, const int16_t& monthMode,
                 bool progressSeen) {
  using screen::RepeatChar;
  const int16_t R = row;
  const int16_t C = column;
  auto at = [](int value) { return static_cast<int16_t>(value); };

  console.SetColors(0, 3);
  console.MoveCursor(20, 17);
  console.WriteText(RepeatChar(50, 254), true);

  // Slots 1 (the day file) and 2 (the welcome file) are the system's own
  // bare numbers, kept as it has them (ARCHITECTURE.md).
  files.OpenForReading(sourcePath, 1);
  files.Close(1);
  files.OpenForBinary(sourcePath, 1);
  // The copy goes into the replacement file; the welcome file itself is
  // replaced only once the new one is complete.
  files.CreateReplacement(destPath, 2);

  console.MoveCursor(at(R + 1), at(C - 1));
  if (monthMode == 0) {
    console.WriteText("Copying ", false);
    console.WriteText(dayName, false);
  } else {
    console.WriteText("Copying day ", false);
    console.WriteNumber(dayNumber, false);
  }
  console.WriteText(" Welcome file to: ", true);
  console.MoveCursor(at(R + 2), at(C - 1));
  console.WriteText(screen::UpperCase(destPath), false);

  const int32_t total = files.Length(1);
  // An empty day file's first percentage is 0 / 0, Overflow (Percentage):
  // it is about the day file.
  if (total == 0) files.RaiseAboutFile(ErrorCode(err::kOverflow), sourcePath);
  int32_t copied = 0;
  std::array<uint8_t, kBlockSize> buffer{};
  int16_t shown = -1;  // the percentage the last drawing showed
  int16_t percentage = 0;
  int32_t nextChange = 0;  // the copied count at which it changes next
  uint32_t passes = 0;
  bool bulk = true;  // the day file has not ended before `total`
  do {
    // After the first block, the whole blocks up to the one that changes
    // the percentage draw nothing before it, so they move in one bulk copy
    // and are drawn once all are written; a failure among them leaves the
    // display showing what it showed after the blocks before it. The last
    // block, when it is short, goes on its own. A bulk copy is the whole
    // step, at most a hundredth of a day file below 2 GiB (some 20 MB), so
    // the kernel moves it in one call and a frame follows every change.
    const int64_t whole = (int64_t{total} - copied) / kBlockSize;
    const bool inBulk = shown >= 0 && bulk && whole > 0;
    if (inBulk) {
      const int64_t needed = (int64_t{nextChange} - copied + kBlockSize - 1) /
                             kBlockSize;  // to reach the change
      const int32_t size = static_cast<int32_t>(
          std::max<int64_t>(std::min(needed, whole), 1) * kBlockSize);
      const int32_t moved = files.CopyBlocks(1, 2, size);
      copied += moved;
      if (moved < size) {
        // The day file ended early: reads past its end give bytes 0, so
        // the block it ended in is completed with them and the rest goes
        // block by block.
        const int32_t part = moved % kBlockSize;
        if (part != 0) {
          const std::array<uint8_t, kBlockSize> zeros{};
          files.WriteBlock(2, zeros.data(), kBlockSize - part);
          copied += kBlockSize - part;
        }
        bulk = false;
      }
    } else {
      files.ReadBlock(1, buffer.data(), kBlockSize);
      const int32_t block =
          (int64_t{copied} + kBlockSize <= total) ? kBlockSize : total - copied;
      copied += block;
      files.WriteBlock(2, buffer.data(), block);
    }
    if (copied >= nextChange) {
      percentage = Percentage(copied, total);
      nextChange = NextChange(copied, total, percentage);
    }
    // The same percentage draws the same cells and leaves the console as
    // it was, so only a changed one is drawn again.
    const bool changed = percentage != shown;
    if (changed) {
      // Every byte it stands for is written first, so that a failure shows
      // at the block it came in, however the bytes were buffered. Where
      // nobody sees the display, the buffer is written as it fills and at
      // the close, which raise the same failure.
      if (progressSeen) files.Flush(2);
      const float value = percentage;
      console.SetColors(4, 3);
      console.MoveCursor(at(R + 2), at(C + 48));
      console.WriteFormatted("###%", value, true);
      console.MoveCursor(at(R + 3), at(C + 2));
      console.WriteText(RepeatChar(static_cast<int16_t>(percentage / 2), 219),
                        true);
      shown = percentage;
    }
    // A frame may be due: after a change, after a bulk copy, and now and
    // then during a long stretch of the same percentage.
    if (changed || inBulk || (++passes & 0xFFF) == 0) {
      console.display().presentation().Idle();
    }
  } while (copied < total);
  files.CloseAll();

  console.MoveCursor(at(R + 1), at(C + 2));
  console.WriteText("COMPLETE", false);
  console.WriteText(screen::Spaces(42), false);
  console.MoveCursor(at(R + 4), 1);
  console.SetColors(1, 3);
}

void InstallDay(screen::Console& console, FileServices& files, RunState& run,
                const Text& name, bool progressSeen) {
  run.SourcePath = run.DayFileDir + name;
  run.DestPath = run.WelcomeDir + kWelcomeName;
  run.Doing = driver::Activity::kInstallingDayFile;
  CopyDayFile(console, files, run.SourcePath, run.DestPath, 17, 15, run.DayName,
              run.DayNumber, run.MonthMode, progressSeen);
  run.Doing = driver::Activity::kAddingCreditLine;
  files.OpenReplacementForAppending(1);
  files.WriteLine(1, Text(kCreditLine));
  files.CloseAll();
  run.Doing = driver::Activity::kPuttingInPlace;
  files.CommitReplacement();
}

}  // namespace morlaven::driver
