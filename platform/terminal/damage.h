#pragma once
// What the terminal shows of page 0, as the frames sent it: which cells
// changed since, which rows hold nothing to see, and where a run of blanks
// is cheaper erased than written.

#include <array>
#include <cstdint>

#include "platform/pc/display.h"
#include "platform/terminal/escape_writer.h"

namespace morlaven::platform {

class Damage final : public EscapeWriter::Settled {
 public:
  static constexpr int kRows = Display::kScreenRows;
  static constexpr int kColumns = Display::kScreenColumns;
  static constexpr int kCells = kRows * kColumns;

  // The page compared is 2 * kCells bytes: character, attribute.
  void Watch(const uint8_t* page) { page_ = page; }

  // Nothing is known of what the terminal shows: every cell is sent.
  void Invalidate() { valid_ = false; }
  bool valid() const { return valid_; }
  // The page as it is now is what the terminal shows.
  void Commit();

  bool PageChanged() const;
  bool CellChanged(int row, int column) const;
  // The cell as the page holds it, where the terminal shows it so already.
  const uint8_t* Cell(int row, int column) const override;

  // Where the cells from (`row`, `column`) on are blanks of one attribute
  // and erasing them is cheaper than writing the changed ones one by one:
  // how many cells the erase covers; else 0.
  int EraseRun(int row, int column, int columns) const;

  // A row as the terminal shows it that holds nothing to see: blanks
  // (codes 0, 32, 255) on black. False while nothing is known.
  bool BlankRow(int row) const;

 private:
  static std::size_t At(int row, int column) {
    return static_cast<std::size_t>(row * kColumns + column) * 2;
  }

  const uint8_t* page_ = nullptr;
  std::array<uint8_t, 2 * kCells> shown_{};
  bool valid_ = false;
};

}  // namespace morlaven::platform
