// The emulated display: start state, status register, clocks and the
// firmware services.

#include "platform/pc/display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/screen_fixture.h"

namespace morlaven::platform {
namespace {

using test::EmulatedScreen;

class CountingPresentation : public Presentation {
 public:
  void Idle() override { ++idles; }
  int idles = 0;
};

TEST(DisplayTest, StartsWithBlanksInLightGreyOnBlackInBothMemories) {
  SteppingPulseClock clock;
  Display display(clock);
  for (const uint16_t segment :
       {Display::kMonoSegment, Display::kColourSegment}) {
    const uint8_t* memory = display.Memory(segment);
    ASSERT_NE(memory, nullptr);
    for (uint32_t i = 0; i < Display::kSegmentBytes; i += 2) {
      ASSERT_EQ(memory[i], 32) << segment << " byte " << i;
      ASSERT_EQ(memory[i + 1], 0x07) << segment << " byte " << i;
    }
  }
  EXPECT_EQ(display.Page0(), display.Memory(Display::kColourSegment));
  EXPECT_EQ(display.Memory(0xA000), nullptr);
  EXPECT_FALSE(display.paletteLoaded());
  // A display made without a presentation has the headless one.
  EXPECT_TRUE(display.presentation().Headless());
}

TEST(DisplayTest, StatusRegisterAlternatesOnePulseEveryTwoReads) {
  SteppingPulseClock clock;
  CountingPresentation presentation;
  Display display(clock, &presentation);
  // Retrace bit in bit 0: 0, 1, 0, 1 on the stepping clock.
  EXPECT_EQ(display.ReadPort(0x3DA) & 1, 0);
  EXPECT_EQ(display.ReadPort(0x3DA) & 1, 1);
  EXPECT_EQ(clock.Pulses(), 1u);
  EXPECT_EQ(display.ReadPort(0x3DA) & 1, 0);
  EXPECT_EQ(display.ReadPort(0x3DA) & 1, 1);
  EXPECT_EQ(clock.Pulses(), 2u);
  EXPECT_EQ(presentation.idles, 4);

  // Other ports read FFh and neither move time nor let a frame out; with
  // the colour adapter's port that includes the monochrome status port.
  EXPECT_EQ(display.ReadPort(0x3BA), 0xFF);
  EXPECT_EQ(display.ReadPort(0x3D4), 0xFF);
  EXPECT_EQ(display.ReadPort(0x60), 0xFF);
  EXPECT_EQ(clock.Pulses(), 2u);
  EXPECT_EQ(presentation.idles, 4);
}

TEST(DisplayTest, StatusRegisterFollowsTheFirmwarePort) {
  SteppingPulseClock clock;
  Display display(clock);
  display.firmware().crtPort = 0x2D4;
  EXPECT_EQ(display.ReadPort(0x2DA) & 1, 0);
  EXPECT_EQ(display.ReadPort(0x2DA) & 1, 1);
  EXPECT_EQ(display.ReadPort(0x3DA), 0xFF);
  EXPECT_EQ(clock.Pulses(), 1u);
}

TEST(DisplayTest, RealClockRunsAtTheHorizontalScanRate) {
  // Each reading of the pulses is bracketed by readings of the steady
  // clock, so the count is bounded exactly however the thread is delayed
  // on a loaded machine (one pulse of slack for the partial periods).
  RealPulseClock clock;
  const auto beforeFirst = std::chrono::steady_clock::now();
  const uint64_t first = clock.Pulses();
  const auto afterFirst = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto beforeLast = std::chrono::steady_clock::now();
  const uint64_t last = clock.Pulses();
  const auto afterLast = std::chrono::steady_clock::now();
  auto pulsesIn = [](std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double>(span).count() * 15700;
  };
  const auto counted = static_cast<double>(last - first);
  EXPECT_GE(counted, pulsesIn(beforeLast - afterFirst) - 1);
  EXPECT_LE(counted, pulsesIn(afterLast - beforeFirst) + 1);

  // The bit is seen both ways; a second allows for a descheduled thread.
  bool seenLow = false;
  bool seenHigh = false;
  const uint64_t until = clock.Pulses() + 15700;
  while (!(seenLow && seenHigh) && clock.Pulses() < until) {
    (clock.ReadRetraceBit() ? seenHigh : seenLow) = true;
  }
  EXPECT_TRUE(seenLow);
  EXPECT_TRUE(seenHigh);
}

TEST(DisplayTest, CursorServicesKeepTheFirmwareFields) {
  SteppingPulseClock clock;
  Display display(clock);
  display.SetCursorPosition(0, 24, 79);
  display.SetCursorPosition(3, 2, 5);
  display.SetCursorPosition(8, 1, 1);  // no such page: ignored
  display.SetCursorShape(Display::kHiddenCursor);
  const Firmware& firmware = display.firmware();
  EXPECT_EQ(firmware.cursorRow[0], 24);
  EXPECT_EQ(firmware.cursorColumn[0], 79);
  EXPECT_EQ(firmware.cursorRow[3], 2);
  EXPECT_EQ(firmware.cursorColumn[3], 5);
  EXPECT_EQ(firmware.cursorRow[1], 0);
  EXPECT_EQ(firmware.cursorShape, Display::kHiddenCursor);
  display.LoadPalette();
  EXPECT_TRUE(display.paletteLoaded());
}

TEST(DisplayTest, ScrollUpMovesOnlyTheWindow) {
  EmulatedScreen screen;
  for (int row = 1; row <= 6; ++row) {
    screen.Poke(row, 1, std::string(8, static_cast<char>('0' + row)), 0x1E);
  }
  // Rows 2-5, columns 3-6 (firmware counts from 0), two lines.
  screen.display.ScrollUp(0, 2, 1, 2, 4, 5, 0x4F);
  const char* const expected[] = {
      "11111111", "22444422", "33555533", "44    44", "55    55", "66666666",
  };
  for (int row = 1; row <= 6; ++row) {
    EXPECT_EQ(screen.RowText(row).substr(0, 8), expected[row - 1]) << row;
  }
  EXPECT_EQ(screen.RowAttrs(4).substr(0, 16), "1E1E4F4F4F4F1E1E");
  EXPECT_EQ(screen.RowAttrs(3).substr(0, 16), "1E1E1E1E1E1E1E1E");
}

TEST(DisplayTest, ScrollUpByZeroOrMoreThanTheHeightBlanksTheWindow) {
  for (const int lines : {0, 3, 200}) {
    EmulatedScreen screen;
    for (int row = 1; row <= 4; ++row) screen.Poke(row, 1, "abc", 0x1E);
    screen.display.ScrollUp(0, static_cast<uint8_t>(lines), 0, 0, 2, 1, 0x70);
    EXPECT_EQ(screen.RowText(1).substr(0, 3), "  c") << lines;
    EXPECT_EQ(screen.RowText(3).substr(0, 3), "  c") << lines;
    EXPECT_EQ(screen.RowText(4).substr(0, 3), "abc") << lines;
    EXPECT_EQ(screen.Attr(2, 2), 0x70);
  }
}

TEST(DisplayTest, ScrollUpIsClippedToTheScreenAndThePage) {
  EmulatedScreen screen;
  screen.Poke(25, 80, "z", 0x1E);
  uint8_t* page1 = screen.display.Memory(Display::kColourSegment) + 4096;
  page1[0] = 'p';
  // A window reaching past row 25 and column 80 stops at the screen's edge.
  screen.display.ScrollUp(0, 1, 24, 79, 200, 250, 0x07);
  EXPECT_EQ(screen.Char(25, 80), ' ');
  EXPECT_EQ(page1[0], 'p');
}

}  // namespace
}  // namespace morlaven::platform
