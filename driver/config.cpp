#include "driver/config.h"

#include <cstddef>
#include <limits>

#include "driver/messages.h"
#include "platform/error.h"

namespace morlaven::driver {

namespace {

constexpr int16_t kEnd = -1;
constexpr int16_t kNul = 0;
constexpr int16_t kLineFeed = 10;
constexpr int16_t kCarriageReturn = 13;
constexpr int16_t kCtrlZ = 26;  // the end of a text file
constexpr int16_t kBlank = 32;
constexpr int16_t kComma = 44;
constexpr int16_t kTab = 9;
// A text's length is a 16-bit count: a line item longer than this is "Out
// of string space" (14), and the reader's memory stays bounded.
constexpr std::size_t kLongestText = 32767;

// The next byte of `slot`, with a Ctrl-Z read as the end of the file. The
// Ctrl-Z is never consumed, so every later read sees the end as well.
int16_t PeekText(FileServices& files, int16_t slot) {
  const int16_t c = files.PeekByte(slot);
  return c == kCtrlZ ? kEnd : c;
}

bool IsDigit(int16_t c) { return c >= '0' && c <= '9'; }

// Reads the number of the configuration's third item from its characters
// one at a time, so that a number text of any length is read in constant
// space. The decimal value is kept exactly (its leading significant digits,
// whether any later digit is non-zero, and its power of ten), so that
// rounding halves to even and the range check see the value as written.
class NumberReader {
 public:
  // Takes one character of the number text; false when it does not belong
  // to the number, which then ignores the rest of the text.
  bool Take(int16_t c) {
    switch (state_) {
      case State::kStart:
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          state_ = State::kSigned;
          return true;
        }
        if (c == '&') {
          state_ = State::kAmpersand;
          return true;
        }
        [[fallthrough]];
      case State::kSigned:
        if (IsDigit(c)) {
          IntegerDigit(c);
          state_ = State::kInteger;
          return true;
        }
        if (c == '.') {
          state_ = State::kFraction;
          return true;
        }
        return false;
      case State::kAmpersand:
        if (c == 'H' || c == 'h') {
          state_ = State::kHex;
          return true;
        }
        if (c == 'O' || c == 'o') {
          state_ = State::kOctal;
          return true;
        }
        return false;
      case State::kHex:
        return RadixDigit(HexValue(c), 16);
      case State::kOctal:
        return RadixDigit(c >= '0' && c <= '7' ? c - '0' : -1, 8);
      case State::kInteger:
        if (IsDigit(c)) {
          IntegerDigit(c);
          return true;
        }
        if (c == '.') {
          state_ = State::kFraction;
          return true;
        }
        return ExponentLetter(c);
      case State::kFraction:
        if (IsDigit(c)) {
          FractionDigit(c);
          return true;
        }
        return ExponentLetter(c);
      case State::kExponentStart:
        if (c == '+' || c == '-') {
          exponentNegative_ = c == '-';
          state_ = State::kExponentSigned;
          return true;
        }
        [[fallthrough]];
      case State::kExponentSigned:
      case State::kExponent:
        if (IsDigit(c)) {
          if (exponent_ < kExponentCap) exponent_ = exponent_ * 10 + (c - '0');
          state_ = State::kExponent;
          return true;
        }
        return false;
    }
    return false;
  }

  // The value read, rounded to an integer with halves going to the even
  // neighbour; outside -32768..32767 raises 6. No number gives 0.
  int16_t Value() const {
    if (state_ == State::kHex || state_ == State::kOctal) return RadixValue();
    if (significand_ == 0) return 0;
    const int64_t power = scale_ + (exponentNegative_ ? -exponent_ : exponent_);
    // More than five integer digits is 100000 or more, whatever follows.
    if (digits_ + power > 5) Raise(err::kOverflow);
    int64_t magnitude = 0;
    if (power >= 0) {
      magnitude = static_cast<int64_t>(significand_);
      for (int64_t i = 0; i < power; ++i) magnitude *= 10;
    } else if (-power <= 19) {
      uint64_t divisor = 1;
      for (int64_t i = 0; i < -power; ++i) divisor *= 10;
      const uint64_t whole = significand_ / divisor;
      const uint64_t rest = significand_ % divisor;
      const uint64_t half = divisor / 2;
      const bool up =
          rest > half || (rest == half && (inexact_ || (whole & 1u) != 0));
      magnitude = static_cast<int64_t>(whole + (up ? 1u : 0u));
    }
    // else: below 10^18 / 10^20, which rounds to 0.
    const int64_t value = negative_ ? -magnitude : magnitude;
    if (value < std::numeric_limits<int16_t>::min() ||
        value > std::numeric_limits<int16_t>::max()) {
      Raise(err::kOverflow);
    }
    return static_cast<int16_t>(value);
  }

 private:
  enum class State {
    kStart,
    kSigned,
    kAmpersand,
    kHex,
    kOctal,
    kInteger,
    kFraction,
    kExponentStart,
    kExponentSigned,
    kExponent,
  };

  // 18 significant digits stay below 10^18 and so fit in 64 bits; the
  // exponent is capped far beyond anything that is not an overflow or 0.
  static constexpr int kMaxDigits = 18;
  static constexpr int64_t kExponentCap = int64_t{1} << 48;
  static constexpr uint64_t kRadixCap = 0xFFFFFFFFu;

  static int HexValue(int16_t c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  bool ExponentLetter(int16_t c) {
    if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return false;
    state_ = State::kExponentStart;
    return true;
  }

  void IntegerDigit(int16_t c) {
    if (digits_ < kMaxDigits) {
      Keep(c);
    } else {
      ++scale_;  // a dropped digit before the point still counts tens
      if (c != '0') inexact_ = true;
    }
  }

  void FractionDigit(int16_t c) {
    if (digits_ < kMaxDigits) {
      Keep(c);
      --scale_;
    } else if (c != '0') {
      inexact_ = true;
    }
  }

  void Keep(int16_t c) {
    if (significand_ == 0 && c == '0') return;  // a leading zero
    significand_ = significand_ * 10 + static_cast<uint64_t>(c - '0');
    ++digits_;
  }

  bool RadixDigit(int digit, int radix) {
    if (digit < 0) return false;
    if (!radixOverflow_) {
      radixValue_ = radixValue_ * static_cast<uint64_t>(radix) +
                    static_cast<uint64_t>(digit);
      if (radixValue_ > kRadixCap) radixOverflow_ = true;
    }
    return true;
  }

  // Up to 16 bits are a 16-bit two's-complement value (&HFFFF is -1), up to
  // 32 bits a 32-bit one, which must then lie in the 16-bit range.
  int16_t RadixValue() const {
    if (radixOverflow_) Raise(err::kOverflow);
    if (radixValue_ <= 0xFFFFu) {
      return static_cast<int16_t>(static_cast<uint16_t>(radixValue_));
    }
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(radixValue_));
    if (value < std::numeric_limits<int16_t>::min() ||
        value > std::numeric_limits<int16_t>::max()) {
      Raise(err::kOverflow);
    }
    return static_cast<int16_t>(value);
  }

  State state_ = State::kStart;
  bool negative_ = false;
  uint64_t significand_ = 0;  // the kept significant digits
  int digits_ = 0;            // how many were kept
  int64_t scale_ = 0;         // the power of ten of the last kept digit
  bool inexact_ = false;      // a non-zero digit was dropped
  bool exponentNegative_ = false;
  int64_t exponent_ = 0;
  uint64_t radixValue_ = 0;
  bool radixOverflow_ = false;
};

}  // namespace

Text ConfigPathFromTail(const Text& commandTail) {
  Text path;
  bool leading = true;
  for (const char ch : commandTail) {
    if (ch == '\r' || ch == '\0') break;
    if (leading && ch == ' ') continue;
    leading = false;
    path += UpperAscii(ch);
  }
  return path;
}

Text ReadLineItem(FileServices& files, int16_t slot, bool* endedByCr) {
  if (PeekText(files, slot) == kEnd) Raise(err::kInputPastEnd);
  if (endedByCr != nullptr) *endedByCr = false;
  Text line;
  int16_t previous = kEnd;  // the byte before, within this line
  for (;;) {
    const int16_t c = PeekText(files, slot);
    if (c == kEnd) return line;
    files.ReadByte(slot);
    if (c == kCarriageReturn && previous != kLineFeed) {
      if (files.PeekByte(slot) == kLineFeed) files.ReadByte(slot);
      if (endedByCr != nullptr) *endedByCr = true;
      return line;
    }
    previous = c;
    if (c == kNul) continue;
    if (line.size() == kLongestText) Raise(err::kOutOfStringSpace);
    line += static_cast<char>(c);
  }
}

int16_t ReadNumberItem(FileServices& files, int16_t slot) {
  while (PeekText(files, slot) == kBlank) files.ReadByte(slot);
  if (PeekText(files, slot) == kEnd) Raise(err::kInputPastEnd);
  // The number's text is consumed up to the blank, comma or CR that ends it,
  // that character included (and a LF after the CR), as a line's end is;
  // nothing beyond it is read. Tabs and LFs inside the text are passed
  // over; once a character does not belong to the number, the rest of the
  // text is only consumed.
  NumberReader number;
  bool reading = true;
  for (;;) {
    const int16_t c = PeekText(files, slot);
    if (c == kEnd) break;
    files.ReadByte(slot);
    if (c == kBlank || c == kComma) break;
    if (c == kCarriageReturn) {
      if (files.PeekByte(slot) == kLineFeed) files.ReadByte(slot);
      break;
    }
    if (c == kTab || c == kLineFeed) continue;
    if (reading) reading = number.Take(c);
  }
  return number.Value();
}

void ReadConfiguration(FileServices& files, const Text& configPath,
                       Text& welcomeDir, Text& dayFileDir, int16_t& monthMode) {
  constexpr int16_t kSlot = 1;
  // A line item holding a LF was read from a file whose lines end in LF
  // alone (all of them, or some where a CR ended an item): that is what a
  // 62 then says.
  bool lineFeedRead = false;
  bool crRead = false;
  try {
    files.OpenForReading(configPath, kSlot);
    bool ended = false;
    welcomeDir = ReadLineItem(files, kSlot, &ended);
    lineFeedRead = welcomeDir.find('\n') != Text::npos;
    crRead = ended;
    dayFileDir = ReadLineItem(files, kSlot, &ended);
    lineFeedRead = lineFeedRead || dayFileDir.find('\n') != Text::npos;
    crRead = crRead || ended;
    monthMode = ReadNumberItem(files, kSlot);
    files.CloseAll();
  } catch (const ErrorCode& failure) {
    // The file is closed before the failure ends the run.
    files.CloseAllQuietly();
    if (failure.code() == err::kInputPastEnd && lineFeedRead) {
      FailureDetail detail;
      if (failure.detail() != nullptr) detail = *failure.detail();
      detail.note = crRead ? driver::kNoteSomeLfOnly : driver::kNoteLfOnly;
      files.RaiseAboutFile(ErrorCode(failure.code(), detail), configPath);
    }
    files.RaiseAboutFile(failure, configPath);
  } catch (...) {
    files.CloseAllQuietly();
    throw;
  }
}

}  // namespace morlaven::driver
