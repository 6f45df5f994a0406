// The screen-cell routines on the emulated display, paced by the stepping
// pulse clock.

#include "screen/cells.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "tests/support/screen_fixture.h"

namespace morlaven::screen {
namespace {

using platform::Display;
using test::EmulatedScreen;
using test::ScreenTest;

TEST(MakeAttrTest, PutsAllFourBackgroundBitsIntoTheHighNibble) {
  struct Case {
    int16_t foreground, background, attribute;
  };
  const Case cases[] = {
      {7, 0, 0x07},   {8, 0, 0x08},      {15, 3, 0x3F},  {14, 3, 0x3E},
      {20, 1, 0x94},  {2, 9, 0x92},      {33, 16, 0x01}, {31, 15, 0xFF},
      {-1, -1, 0xFF}, {0x7FF0, 0, 0x80},
  };
  for (const Case& c : cases) {
    int16_t attribute = -1;  // the upper byte of the result is 0
    MakeAttr(c.foreground, c.background, attribute);
    EXPECT_EQ(attribute, c.attribute) << c.foreground << " on " << c.background;
  }
}

std::string Times(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// Every byte of both memories, to show that a routine changed nothing else.
std::vector<uint8_t> AllMemory(const Display& display) {
  const uint8_t* mono = display.Memory(Display::kMonoSegment);
  return {mono, mono + 2 * Display::kSegmentBytes};
}

TEST_F(ScreenTest, PutTextRunsOnFromColumn80IntoTheNextRow) {
  PutText(screen.display, "AB", 1, 80, int16_t{0x11E}, 0, -1);
  EXPECT_EQ(screen.Char(1, 80), 'A');
  EXPECT_EQ(screen.Attr(1, 80), 0x1E);  // low 8 bits only
  EXPECT_EQ(screen.Char(2, 1), 'B');
  EXPECT_EQ(screen.Attr(2, 1), 0x1E);
  EXPECT_EQ(screen.Char(2, 2), ' ');
  EXPECT_EQ(screen.Attr(2, 2), 0x07);
  EXPECT_EQ(screen.Pulses(), 0u);
}

TEST_F(ScreenTest, PutTextOfAnEmptyTextChangesNothing) {
  const std::vector<uint8_t> before = AllMemory(screen.display);
  PutText(screen.display, "", 5, 5, 0x4F, 0, 0);
  EXPECT_EQ(AllMemory(screen.display), before);
  EXPECT_EQ(screen.Pulses(), 0u);
}

TEST_F(ScreenTest, PutTextKeepsItsCellsOnTheScreen) {
  // A text running past row 25, column 80 stops at the last cell.
  PutText(screen.display, "xyz", 25, 79, 0x1E, 0, -1);
  EXPECT_EQ(screen.Char(25, 79), 'x');
  EXPECT_EQ(screen.Char(25, 80), 'y');
  const uint8_t* colour = screen.display.Memory(Display::kColourSegment);
  EXPECT_EQ(colour[4000], ' ');
  EXPECT_EQ(colour[4001], 0x07);
}

TEST_F(ScreenTest, PutTextUsesTheFirmwareColumnsAndPageSize) {
  platform::Firmware& firmware = screen.display.firmware();
  firmware.columns = 40;
  firmware.pageSize = 2048;
  PutText(screen.display, "P", 2, 1, 0x1E, 1, -1);
  // Row 2 of a 40-column page 1: byte 2048 + 80 of the colour memory.
  const uint8_t* colour = screen.display.Memory(Display::kColourSegment);
  EXPECT_EQ(colour[2048 + 80], 'P');
  EXPECT_EQ(colour[2048 + 81], 0x1E);
}

// The two routines test the base port in different ways: PutText takes the
// monochrome memory only for B4h, PaintAttr and DissolveClear take the colour
// memory only for D4h.
TEST_F(ScreenTest, EachRoutineChoosesItsMemoryByItsOwnPortTest) {
  struct Case {
    uint16_t port;
    uint16_t putTextSegment;
    uint16_t paintSegment;
  };
  const Case cases[] = {
      {0x3D4, Display::kColourSegment, Display::kColourSegment},
      {0x3B4, Display::kMonoSegment, Display::kMonoSegment},
      {0x3C4, Display::kColourSegment, Display::kMonoSegment},
      {0x2D4, Display::kColourSegment, Display::kColourSegment},
  };
  for (const Case& c : cases) {
    EmulatedScreen fresh;
    fresh.display.firmware().crtPort = c.port;
    // Page 1: the monochrome memory ignores it.
    PutText(fresh.display, "Q", 1, 1, 0x1E, 1, -1);
    PaintAttr(fresh.display, 2, 1, 2, 1, 0x4E, 1, -1);
    const uint16_t pageStart =
        c.putTextSegment == Display::kColourSegment ? 4096 : 0;
    EXPECT_EQ(fresh.display.Memory(c.putTextSegment)[pageStart], 'Q')
        << std::hex << c.port;
    const uint16_t paintStart =
        c.paintSegment == Display::kColourSegment ? 4096 : 0;
    EXPECT_EQ(fresh.display.Memory(c.paintSegment)[paintStart + 161], 0x4E)
        << std::hex << c.port;
  }
}

TEST_F(ScreenTest, PaintAttrChangesOnlyTheAttributeBytes) {
  screen.Poke(5, 9, "abc", 0x1E);
  PaintAttr(screen.display, 5, 10, 5, 10, 0x4E, 0, -1);
  EXPECT_EQ(screen.RowText(5).substr(8, 3), "abc");
  EXPECT_EQ(screen.RowAttrs(5).substr(16, 6), "1E4E1E");
  EXPECT_EQ(screen.RowAttrs(4), Times("07", 80));
}

TEST_F(ScreenTest, PaintAttrRowsAre160BytesApartWhateverTheColumns) {
  screen.display.firmware().columns = 40;
  screen.Poke(3, 78, "edge", 0x07);  // row 3, columns 78-80 and row 4, 1
  PaintAttr(screen.display, 3, 79, 4, 80, int16_t{0x170}, 0, -1);
  EXPECT_EQ(screen.RowAttrs(3).substr(154, 6), "077070");
  EXPECT_EQ(screen.RowAttrs(4).substr(0, 4), "0707");
  EXPECT_EQ(screen.RowAttrs(4).substr(154, 6), "077070");
  EXPECT_EQ(screen.RowText(3).substr(77, 3), "edg");
  EXPECT_EQ(screen.Char(4, 1), 'e');
}

// Pulses taken by each routine on the stepping clock: one a cell when it
// waits, none otherwise.
TEST(CellWaitsTest, WaitingStoresTakeOnePulseACell) {
  struct Case {
    const char* name;
    uint16_t port;
    int16_t fastWrite;
    uint64_t putTextPulses;  // 3 characters
    uint64_t paintPulses;    // 2 x 3 cells
  };
  const Case cases[] = {
      {"colour, fastWrite -1", 0x3D4, -1, 0, 0},
      {"colour, fastWrite 0", 0x3D4, 0, 3, 6},
      {"colour, fastWrite 256", 0x3D4, 256, 0, 6},
      {"colour, fastWrite 1", 0x3D4, 1, 0, 0},
      {"mono, fastWrite 0", 0x3B4, 0, 0, 0},
      // Neither D4h nor B4h: colour to PutText, monochrome to PaintAttr.
      {"port 3C4h, fastWrite 0", 0x3C4, 0, 3, 0},
  };
  for (const Case& c : cases) {
    EmulatedScreen screen;
    screen.display.firmware().crtPort = c.port;
    PutText(screen.display, "abc", 1, 1, 0x1E, 0, c.fastWrite);
    EXPECT_EQ(screen.Pulses(), c.putTextPulses) << c.name;
    const uint64_t before = screen.Pulses();
    PaintAttr(screen.display, 2, 1, 3, 3, 0x4E, 0, c.fastWrite);
    EXPECT_EQ(screen.Pulses() - before, c.paintPulses) << c.name;
  }
}

// A clock that counts, at every rising edge of the retrace bit, the cells
// of row 1, columns 1-3 that already hold what the routine stores.
class StoreOrderClock final : public platform::PulseClock {
 public:
  bool ReadRetraceBit() override {
    const bool bit = inner_.ReadRetraceBit();
    if (bit && display != nullptr) {
      int stored = 0;
      for (int column = 1; column <= 3; ++column) {
        if (test::CellAttr(display->Page0(), 1, column) == 0x4E) ++stored;
      }
      storedAtEdges.push_back(stored);
    }
    return bit;
  }
  uint64_t Pulses() const override { return inner_.Pulses(); }

  const Display* display = nullptr;
  std::vector<int> storedAtEdges;

 private:
  platform::SteppingPulseClock inner_;
};

// A waiting store falls inside the retrace: each cell is stored after the
// rising edge it waited for, not before.
TEST(CellWaitsTest, EachCellIsStoredAfterItsPulse) {
  const std::vector<std::function<void(Display&)>> routines = {
      [](Display& d) { PutText(d, "abc", 1, 1, 0x4E, 0, 0); },
      [](Display& d) { PaintAttr(d, 1, 1, 1, 3, 0x4E, 0, 0); },
  };
  for (size_t i = 0; i < routines.size(); ++i) {
    StoreOrderClock clock;
    Display display(clock);
    clock.display = &display;
    routines[i](display);
    EXPECT_EQ(clock.storedAtEdges, (std::vector<int>{0, 1, 2})) << i;
    EXPECT_EQ(test::RowAttrs(display.Page0(), 1).substr(0, 8), "4E4E4E07");
  }
}

// Every wait reads the status register at the firmware's CRT port + 6; the
// emulated adapter answers there only, so a wait on any other port would
// never end (the child process is stopped by an alarm).
TEST(CellWaitsTest, EveryWaitReadsTheStatusRegisterAtBasePlus6) {
  for (const uint16_t port : {uint16_t{0x3B4}, uint16_t{0x2D4}}) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(20);
      EmulatedScreen screen;
      screen.display.firmware().crtPort = port;
      PutText(screen.display, "abc", 1, 1, 0x1E, 0, 0);
      PaintAttr(screen.display, 2, 1, 2, 3, 0x4E, 0, 0);
      RetraceDelay(screen.display, 5);
      DissolveClear(screen.display, 0x07);
      const uint64_t waits = port == 0x2D4 ? 3 + 3 : 0;
      ::_exit(screen.Pulses() == waits + 5 + 8000 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << std::hex << "port " << port << ": status " << status;
  }
}

// A clock that notes, at every read of the status register, which cells of
// page 0 have become blanks since the last read and after how many pulses.
class DissolveRecorder final : public platform::PulseClock {
 public:
  bool ReadRetraceBit() override {
    if (display != nullptr) Look();
    return inner_.ReadRetraceBit();
  }
  uint64_t Pulses() const override { return inner_.Pulses(); }

  void Look() {
    const uint8_t* page = display->Page0();
    for (int cell = 0; cell < 2000; ++cell) {
      if (!seen_[cell] && page[cell * 2] == ' ') {
        seen_[cell] = true;
        order.push_back(cell);
        pulsesAt.push_back(inner_.Pulses());
      }
    }
  }

  const Display* display = nullptr;
  std::vector<int> order;  // cells numbered from 0, 80 to a row
  std::vector<uint64_t> pulsesAt;

 private:
  platform::SteppingPulseClock inner_;
  bool seen_[2000] = {};
};

int CellAt(int row, int column) { return (row - 1) * 80 + (column - 1); }

TEST(DissolveClearTest, BlanksEveryCellOnceInEightInterleavedSweeps) {
  DissolveRecorder recorder;
  Display display(recorder);
  uint8_t* page = display.Memory(Display::kColourSegment);
  for (int cell = 0; cell < 2000; ++cell) {
    page[cell * 2] = 'x';
    page[cell * 2 + 1] = 0x1E;
  }
  recorder.display = &display;
  DissolveClear(display, int16_t{0x107});
  recorder.Look();

  ASSERT_EQ(recorder.order.size(), 2000u);
  EXPECT_EQ(std::set<int>(recorder.order.begin(), recorder.order.end()).size(),
            2000u);
  // Row 1, columns 1, 9, ..., 73 first, then row 2.
  const std::vector<int> first(recorder.order.begin(),
                               recorder.order.begin() + 11);
  EXPECT_EQ(first, (std::vector<int>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72,
                                     CellAt(2, 1)}));
  // Each sweep starts on row 1 after the one before reached row 25, in the
  // column order 1, 8, 2, 7, 3, 6, 4, 5 within each block of eight.
  const int sweepStarts[] = {1, 8, 2, 7, 3, 6, 4, 5};
  for (int sweep = 0; sweep < 8; ++sweep) {
    EXPECT_EQ(recorder.order[static_cast<size_t>(sweep * 250)],
              CellAt(1, sweepStarts[sweep]))
        << sweep;
  }
  EXPECT_EQ(recorder.order[249], CellAt(25, 73));
  EXPECT_EQ(recorder.order[250], CellAt(1, 8));
  EXPECT_EQ(recorder.order.back(), CellAt(25, 77));
  // Four pulses a cell, each store falling after its fourth pulse.
  for (size_t k = 0; k < recorder.pulsesAt.size(); ++k) {
    ASSERT_EQ(recorder.pulsesAt[k], 4 * (k + 1)) << k;
  }
  EXPECT_EQ(recorder.Pulses(), 8000u);
  for (int cell = 0; cell < 2000; ++cell) {
    ASSERT_EQ(page[cell * 2 + 1], 0x07) << cell;
  }
}

TEST(DissolveClearTest, WorksOutItsRowsOnEveryCall) {
  EmulatedScreen screen;
  for (int row = 1; row <= 25; ++row) {
    screen.Poke(row, 1, std::string(80, '#'), 0x1E);
  }
  // 2048 / 80 = 25, / 2 = 12 rows: 120 cells a sweep, the top twelve rows.
  screen.display.firmware().pageSize = 2048;
  DissolveClear(screen.display, 0x70);
  EXPECT_EQ(screen.RowText(12), std::string(80, ' '));
  EXPECT_EQ(screen.RowAttrs(12), Times("70", 80));
  EXPECT_EQ(screen.RowText(13), std::string(80, '#'));
  EXPECT_EQ(screen.Pulses(), 960u * 4);

  screen.display.firmware().pageSize = 4096;
  DissolveClear(screen.display, 0x70);
  EXPECT_EQ(screen.RowText(25), std::string(80, ' '));
  EXPECT_EQ(screen.Pulses(), 960u * 4 + 8000);
}

TEST(DissolveClearTest, PacesAndClearsTheMonochromeMemoryToo) {
  EmulatedScreen screen;
  screen.display.firmware().crtPort = 0x3B4;
  uint8_t* mono = screen.display.Memory(Display::kMonoSegment);
  std::memset(mono, 'm', 4000);
  screen.Poke(1, 1, "colour", 0x1E);
  DissolveClear(screen.display, 0x07);
  for (int i = 0; i < 4000; i += 2) {
    ASSERT_EQ(mono[i], ' ') << i;
    ASSERT_EQ(mono[i + 1], 0x07) << i;
  }
  EXPECT_EQ(mono[4000], 32);
  EXPECT_EQ(screen.RowText(1).substr(0, 6), "colour");
  EXPECT_EQ(screen.Pulses(), 8000u);
}

// The exact 8000 pulses are counted on the stepping clock above. On the
// real clock they cannot pass in less than 7999 pulse periods (0.51 s); a
// loaded machine may take longer, so that is only reported.
TEST(DissolveClearTest, TakesAtLeastItsPulsesInRealTime) {
  platform::RealPulseClock clock;
  Display display(clock);
  const uint64_t before = clock.Pulses();
  const auto start = std::chrono::steady_clock::now();
  DissolveClear(display, 0x07);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_GE(clock.Pulses() - before, 7999u);
  EXPECT_GE(seconds, 7999.0 / 15700);
  RecordProperty("dissolve_seconds", std::to_string(seconds));
}

TEST(RetraceDelayTest, WaitsExactlyCountPulses) {
  for (const int32_t count : {0, 1, 2, 65536, 100000}) {
    EmulatedScreen screen;
    RetraceDelay(screen.display, count);
    EXPECT_EQ(screen.Pulses(), static_cast<uint64_t>(count)) << count;
  }
}

TEST(RetraceDelayTest, ZeroReadsNothing) {
  class CountingPresentation : public platform::Presentation {
   public:
    void Idle() override { ++idles; }
    int idles = 0;
  } presentation;
  platform::SteppingPulseClock clock;
  Display display(clock, &presentation);
  RetraceDelay(display, 0);
  EXPECT_EQ(presentation.idles, 0);
  RetraceDelay(display, 3);
  EXPECT_EQ(presentation.idles, 6);  // frames may go out while it waits
}

}  // namespace
}  // namespace morlaven::screen
