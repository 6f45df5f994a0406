/*
 * Builds the coded exceptions and turns their codes into text. Both Raise overloads throw an
 * ErrorCode, and RaiseAbout throws a caught one on, adding file details if it has no DOS name yet.
 * The text is looked up in a constant table when what() is called.
 */
#include "platform/error.h"

namespace morlaven {

// Copies of the exception share this one immutable detail, so its strings are not copied again.
ErrorCode::ErrorCode(int16_t code, FailureDetail detail)
    : code_(code),
      detail_(std::make_shared<const FailureDetail>(std::move(detail))) {}

const char* ErrorCode::what() const noexcept { return StandardMessage(code_); }

void Raise(int16_t code) { throw ErrorCode(code); }

void Raise(int16_t code, FailureDetail detail) {
  throw ErrorCode(code, std::move(detail));
}

void RaiseAbout(const ErrorCode& failure, FailureDetail about) {
  const FailureDetail* had = failure.detail();
  if (had != nullptr && !had->dosName.empty()) throw failure;
  if (had != nullptr) {
    // Only otherRun and the note carry over from the old detail; notes "a" and "b" become "a; b".
    about.otherRun = had->otherRun;
    if (!had->note.empty()) {
      about.note =
          about.note.empty() ? had->note : had->note + "; " + about.note;
    }
  }
  throw ErrorCode(failure.code(), std::move(about));
}

namespace {

struct Message {
  int16_t code;
  const char* text;
};

// The one table of standard messages.
constexpr Message kMessages[] = {
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {11, "Division by zero"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

}  // namespace

// Returns string literals, so the pointer outlives the exception; 54, absent from the table, gives
// the fallback.
const char* StandardMessage(int16_t code) noexcept {
  for (const Message& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return "Unprintable error";
}

}  // namespace morlaven
