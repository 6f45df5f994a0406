#include "driver/check.h"

#include <algorithm>
#include <vector>

#include "driver/config.h"
#include "driver/install.h"
#include "driver/messages.h"
#include "driver/morlaven.h"
#include "driver/screen_check.h"
#include "platform/error.h"

namespace morlaven::driver {

namespace {

using driver::NightState;

constexpr int64_t kTwoGiB = int64_t{1} << 31;

struct Row {
  bool today = false;
  Text dosName;
  std::string size;  // "-" when there is no file
  NightState state = NightState::kReady;
  int16_t code = 0;  // the code the night would end with; 0: it installs
  std::string host;
};

// The state of a refused open for reading, by its code.
NightState StateOf(int16_t code) {
  switch (code) {
    case err::kFileNotFound:
    case err::kPathNotFound:
    case err::kDiskNotReady:
    case err::kDeviceUnavailable:
      return NightState::kMissing;
    case err::kBadFileName:
    case err::kBadFileNameOrNumber:
      return NightState::kIllegalName;
    case err::kPermissionDenied:
      return NightState::kLocked;
    default:
      return NightState::kUnreadable;
  }
}

// A night's day file as the run's first look at it goes: looked up, opened
// for reading and closed; an empty file or one of 2 GiB or more is refused
// with 6 before anything is written.
Row CheckDayFile(FileServices& files, const Text& dosName) {
  Row row;
  row.dosName = dosName;
  const platform::HostLookup where = files.Locate(dosName);
  row.host = driver::DescribeLookup(where, 0);
  row.size = where.size >= 0 ? std::to_string(where.size) : "-";
  try {
    files.OpenForReading(dosName, 1);
    files.Close(1);
  } catch (const ErrorCode& refused) {
    files.CloseAllQuietly();
    row.code = refused.code();
    row.state = StateOf(refused.code());
    return row;
  }
  if (where.size == 0) {
    row.state = NightState::kEmpty;
    row.code = err::kOverflow;
  } else if (where.size >= kTwoGiB) {
    row.state = NightState::kTooLarge;
    row.code = err::kOverflow;
  }
  return row;
}

std::string StateColumn(const Row& row) {
  std::string text = driver::NightStateText(row.state);
  if (row.code != 0) text += " (" + std::to_string(row.code) + ")";
  return text;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

std::string Table(const std::vector<Row>& rows) {
  std::size_t nameWidth = 8;   // "DOS name"
  std::size_t sizeWidth = 4;   // "size"
  std::size_t stateWidth = 5;  // "state"
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, driver::Printable(row.dosName).size());
    sizeWidth = std::max(sizeWidth, row.size.size());
    stateWidth = std::max(stateWidth, StateColumn(row).size());
  }
  std::string out = "    " + Padded("DOS name", nameWidth) + "  " +
                    RightAligned("size", sizeWidth) + "  " +
                    Padded("state", stateWidth) + "  host path\n";
  for (const Row& row : rows) {
    out += row.today ? "  * " : "    ";
    out += Padded(driver::Printable(row.dosName), nameWidth) + "  ";
    out += RightAligned(row.size, sizeWidth) + "  ";
    out += Padded(StateColumn(row), stateWidth) + "  ";
    out += row.host + "\n";
  }
  return out;
}

std::string Item(const char* name, const Text& value) {
  return std::string("  ") + name + "\"" + driver::Printable(value) + "\"\n";
}

}  // namespace

std::string NightStateOf(FileServices& files, const Text& dosName,
                         bool& installs) {
  const Row row = CheckDayFile(files, dosName);
  installs = row.code == 0;
  return StateColumn(row);
}

CheckOutcome CheckBoard(FileServices& files, platform::DateService& date,
                        const Text& commandTail) {
  CheckOutcome outcome;
  const Text configPath = ConfigPathFromTail(commandTail);
  Text welcomeDir;
  Text dayFileDir;
  int16_t monthMode = 0;
  try {
    ReadConfiguration(files, configPath, welcomeDir, dayFileDir, monthMode);
  } catch (const ErrorCode& failure) {
    outcome.status = failure.code();
    outcome.failureLine = FailureLineOf(
        failure, driver::Activity::kReadingConfiguration, configPath);
    return outcome;
  }

  std::string& out = outcome.report;
  out += "Configuration " + driver::Printable(configPath) + " (" +
         driver::DescribeLookup(files.Locate(configPath), 0) + ")\n";
  out += Item("WelcomeDir  ", welcomeDir);
  out += Item("DayFileDir  ", dayFileDir);
  out += "  MonthMode   " + std::to_string(monthMode) +
         (monthMode == 0 ? " (weekday screens SUNG ... SATG)\n"
                         : " (day-of-month screens 1G ... 31G)\n");

  // The run's welcome-file check, deleting nothing.
  const Text welcome = welcomeDir + kWelcomeName;
  bool welcomeReady = true;
  std::string welcomeHost = driver::DescribeLookup(files.Locate(welcome), 0);
  std::string welcomeVerdict = "the run's check passes";
  try {
    files.CheckDelete(welcome);
  } catch (const ErrorCode& refused) {
    welcomeReady = false;
    if (refused.detail() != nullptr) welcomeHost = refused.detail()->hostPart;
    welcomeVerdict = std::string("the run's check fails: ") +
                     StandardMessage(refused.code()) + " (" +
                     std::to_string(refused.code()) + ")";
  }
  out += "Welcome file " + driver::Printable(welcome) + " (" + welcomeHost +
         "): " + welcomeVerdict + "\n";

  int16_t today = 0;
  Text todayName;
  ChooseDay(date, monthMode, today, todayName);
  const int16_t nights = monthMode == 0 ? 7 : 31;
  out += monthMode == 0 ? "Day files of weekday mode (* today, " + todayName
                        : "Day files of day-of-month mode (* today, day " +
                              std::to_string(today);
  out += "):\n";
  std::vector<Row> rows;
  std::vector<Text> dayFiles;
  int failing = 0;
  for (int16_t night = 1; night <= nights; ++night) {
    Row row = CheckDayFile(files, dayFileDir + DayFileName(monthMode, night));
    row.today = night == today;
    if (row.code != 0) ++failing;
    dayFiles.push_back(row.dosName);
    rows.push_back(row);
  }
  out += Table(rows);
  out += ScreensSection(files, dayFiles);

  if (!welcomeReady) failing = nights;
  out += std::to_string(failing) + " of " + std::to_string(nights) +
         " nights would fail";
  if (!welcomeReady) {
    out += ": the welcome-file check fails";
  } else if (failing == 0) {
    out += ": every night would install";
  }
  out += ".\n";
  outcome.status = failing == 0 ? 0 : 1;
  return outcome;
}

}  // namespace morlaven::driver
