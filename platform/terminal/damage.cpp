#include "platform/terminal/damage.h"

#include <cstring>

namespace morlaven::platform {

void Damage::Commit() {
  std::memcpy(shown_.data(), page_, shown_.size());
  valid_ = true;
}

bool Damage::PageChanged() const {
  return !valid_ || std::memcmp(page_, shown_.data(), shown_.size()) != 0;
}

bool Damage::CellChanged(int row, int column) const {
  const std::size_t at = At(row, column);
  return !valid_ || page_[at] != shown_[at] || page_[at + 1] != shown_[at + 1];
}

const uint8_t* Damage::Cell(int row, int column) const {
  return CellChanged(row, column) ? nullptr : page_ + At(row, column);
}

int Damage::EraseRun(int row, int column, int columns) const {
  // Blanks (32 or 0, both sent as a blank) of one attribute from here on.
  auto blank = [&](int c) {
    return page_[At(row, c)] == 32 || page_[At(row, c)] == 0;
  };
  if (!blank(column)) return 0;
  const uint8_t attribute = page_[At(row, column) + 1];
  // What writing the run's changed cells one by one costs at least: a byte
  // each and a move over every gap.
  int cost = 0;
  int last = column - 1;
  // The last column is left to a cell of its own, so that a row ends with
  // cells written (a capture of the screen trims erased cells at its end).
  for (int end = column;
       end < columns - 1 && blank(end) && page_[At(row, end) + 1] == attribute;
       ++end) {
    if (!CellChanged(row, end)) continue;
    cost += 1 + (end - last > 1 ? (end - last > 2 ? 4 : 3) : 0);
    last = end;
  }
  // An erase of the cells up to the run's last changed one: the erase, and
  // a move on afterwards, since an erase leaves the cursor where it is.
  const int count = last + 1 - column;
  if (count < 2 ||
      static_cast<int>(EscapeWriter::EraseSize(count)) + 4 >= cost) {
    return 0;
  }
  return count;
}

bool Damage::BlankRow(int row) const {
  if (!valid_) return false;
  for (int column = 0; column < kColumns; ++column) {
    const std::size_t at = At(row, column);
    const uint8_t character = shown_[at];
    if ((character != 0 && character != 32 && character != 255) ||
        (shown_[at + 1] & 0x70) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace morlaven::platform
