#include "driver/check.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver/config.h"
#include "driver/install.h"
#include "driver/install_dirs.h"
#include "driver/messages.h"
#include "driver/morlaven.h"
#include "driver/screen_check.h"
#include "platform/dos/host_locks.h"
#include "platform/dos/host_names.h"
#include "platform/error.h"
#include "platform/fs_identity.h"
#include "platform/printable.h"
#include "platform/trusted_open.h"

namespace morlaven::driver {

namespace {

using driver::NightState;

// 2147483648, one more than a signed 32-bit number can hold. A file of exactly this size is
// already refused; one byte less passes.
constexpr int64_t kTwoGiB = int64_t{1} << 31;

using Row = CheckFacts::Night;

// A negative size marks a file that was not found and shows as a dash, so an empty file can still
// show as 0.
std::string SizeText(const Row& row) {
  return row.size >= 0 ? std::to_string(row.size) : "-";
}

// The state of a refused open for reading, by its code.
NightState StateOf(int16_t code) {
  // Several codes share one state, which is why the table prints the number beside the word. A
  // code not listed here still counts as a refusal, under the general word.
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
  // Taken from the lookup, before the open, so a file that is found but then refused can still
  // show its size.
  row.size = where.size;
  try {
    files.OpenForReading(dosName, 1);
    // Closed at once because every day file is opened under the same number 1.
    files.Close(1);
  } catch (const ErrorCode& refused) {
    // The refusal may come from the close as well as from the open; closing whatever is left frees
    // number 1 for the next row.
    files.CloseAllQuietly();
    row.code = refused.code();
    row.state = StateOf(refused.code());
    // What the host answered for this user, where a host call failed.
    const FailureDetail* detail = refused.detail();
    // The detail may be absent, and then the code alone describes the refusal.
    if (detail != nullptr && !detail->reason.empty()) {
      row.host += ", " + detail->reason;
    }
    // A link not followed, or a FIFO or device, is a state of its own.
    if (detail != nullptr) {
      // Comes after StateOf on purpose: it replaces the state picked from the code, while the code
      // itself stays as it was raised.
      switch (detail->refused) {
        case FailureDetail::Refused::kLink:
          row.state = NightState::kLinkRefused;
          break;
        case FailureDetail::Refused::kNotAFile:
          row.state = NightState::kNotAFile;
          break;
        case FailureDetail::Refused::kNothing:
          break;
      }
    }
    return row;
  }
  // Sizes are judged only for a file that could be opened, so a locked file of 0 bytes is reported
  // as locked, not as empty.
  if (where.size == 0) {
    row.state = NightState::kEmpty;
    row.code = err::kOverflow;
  } else if (where.size >= kTwoGiB) {
    row.state = NightState::kTooLarge;
    row.code = err::kOverflow;
  }
  return row;
}

// A row that installs shows the bare word; an empty file shows its word followed by (6).
std::string StateColumn(const Row& row) {
  std::string text = driver::NightStateText(row.state);
  if (row.code != 0) text += " (" + std::to_string(row.code) + ")";
  return text;
}

// Fills up on the right. A text longer than the width is returned whole, so nothing is cut off.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Fills up on the left, so that sizes line up by their last digit: "12" at width 4 gets two blanks
// in front.
std::string RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

// Goes over the rows twice: first to find the widest entry of each column, starting from the
// widths of the headings, then to print. The widths are taken from the same converted texts that
// are printed, or the columns would drift. The host path comes last because it needs no width.
std::string Table(const std::vector<Row>& rows) {
  std::size_t nameWidth = 8;   // "DOS name"
  std::size_t sizeWidth = 4;   // "size"
  std::size_t stateWidth = 5;  // "state"
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, driver::Printable(row.dosName).size());
    sizeWidth = std::max(sizeWidth, SizeText(row).size());
    stateWidth = std::max(stateWidth, StateColumn(row).size());
  }
  std::string out = "    " + Padded("DOS name", nameWidth) + "  " +
                    RightAligned("size", sizeWidth) + "  " +
                    Padded("state", stateWidth) + "  host path\n";
  for (const Row& row : rows) {
    // Both markers are four characters wide, like the indent of the heading line.
    out += row.today ? "  * " : "    ";
    out += Padded(driver::Printable(row.dosName), nameWidth) + "  ";
    out += RightAligned(SizeText(row), sizeWidth) + "  ";
    out += Padded(StateColumn(row), stateWidth) + "  ";
    out += row.host + "\n";
  }
  return out;
}

// Callers pad the name themselves so that the values line up. The quotes make blanks at either end
// of a configured value visible.
std::string Item(const char* name, const Text& value) {
  return std::string("  ") + name + "\"" + driver::Printable(value) + "\"\n";
}

// Whether this process may give a file any owner (CAP_CHOWN in effect).
bool MayChown() {
  // Linux lists the effective capabilities of the process here as one hexadecimal number on the
  // CapEff line.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    // 7 is the length of "CapEff:", and strtoull skips the white space after it. A value ending in
    // 1 has bit 0 set and gives true; one ending in e gives false.
    const unsigned long long bits =
        std::strtoull(line.c_str() + 7, nullptr, 16);
    return (bits & 1u) != 0;  // bit 0: CAP_CHOWN
  }
  // Reached when the status file cannot be opened or has no such line; being root then stands in
  // for the capability.
  return geteuid() == 0;
}

// Whether the new welcome file, made by this user, could be given the old
// one's owner and group: by CAP_CHOWN, or as its owner into a group it is
// in.
bool MayKeepOwner(uid_t uid, gid_t gid) {
  if (MayChown()) return true;
  return uid == geteuid() && platform::InRunsGroups(gid);
}

// The welcome-file state of a refusal of the run's check.
std::string WelcomeStateOf(const ErrorCode& refused) {
  // The kind of refusal is looked at before the code, because a link or something that is no file
  // needs its own words whatever code came with it. The code then picks the word, and the host
  // error and the note split the permission cases further.
  const FailureDetail* detail = refused.detail();
  // 0 stands for no failed host call on record.
  const int error = detail != nullptr ? detail->hostError : 0;
  // A link not followed says whose it is.
  if (detail != nullptr && detail->refused == FailureDetail::Refused::kLink) {
    return detail->note;
  }
  if (detail != nullptr &&
      detail->refused == FailureDetail::Refused::kNotAFile) {
    return driver::NightStateText(NightState::kNotAFile);
  }
  switch (refused.code()) {
    case err::kFileNotFound:
    case err::kPathNotFound:
    case err::kDiskNotReady:
    case err::kDeviceUnavailable:
      return "missing";
    case err::kBadFileName:
    case err::kBadFileNameOrNumber:
      return "illegal name";
    case err::kPermissionDenied:
      // Tested ahead of the note, so a read-only file system is named as such even when a note is
      // present.
      if (error == EROFS) return "read-only file system";
      // With this code, a note that is not empty is taken as the sign that another run holds the
      // file.
      if (detail != nullptr && !detail->note.empty()) return "another run";
      return "locked";
    case err::kPathFileAccessError:
      if (detail != nullptr && detail->directoryNotWritable) {
        return "not writable";
      }
      // Without a failed host call the refusal is put down to the file being read-only; with one,
      // to the file being unreadable.
      if (error == 0) return "read-only";
      return "unreadable";
    default:
      return "unreadable";
  }
}

// The next night from today on whose row would fail (day-of-month mode),
// within a year: its date and weekday; false for none.
bool NextFailingNight(const platform::SystemDate& today,
                      const std::vector<Row>& rows, bool welcomeFails,
                      std::string& date, std::string& weekday) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sunday",    "Monday",   "Tuesday",
                                          "Wednesday", "Thursday", "Friday",
                                          "Saturday"};
  // Counting in whole days lets the calendar library handle the ends of months and leap years: 31
  // January plus 1 gives 1 February.
  const sys_days start{year{today.year} / month{today.month} / day{today.day}};
  // Starts at 0, so a failure tonight is reported with today's date.
  for (int ahead = 0; ahead <= 366; ++ahead) {
    const sys_days night = start + days{ahead};
    const year_month_day ymd{night};
    const unsigned dom = static_cast<unsigned>(ymd.day());
    // Day 5 is looked up at rows[4], so the rows must hold the days in order, starting with day 1.
    // If the welcome file fails, no row is looked at and today is the answer.
    if (!welcomeFails && (dom > rows.size() || rows[dom - 1].code == 0)) {
      continue;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u",
                  static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), dom);
    date = text;
    // c_encoding gives 0 for Sunday, which is why kDays begins with Sunday.
    weekday = kDays[std::chrono::weekday{night}.c_encoding()];
    return true;
  }
  return false;
}

// `text` quoted for the shell; one with bytes a terminal would obey in
// $'...' with those bytes as \xHH, so that the line shows them and the
// command still means them.
std::string Quoted(const std::string& text) {
  if (platform::Printable(text) != text) {
    std::string out = "$'";
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\'' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20 || byte >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
      } else {
        out += c;
      }
    }
    return out + "'";
  }
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The units' helper that checks a unit's board inside its sandbox, where
// this program's install put it: beside bin/, in libexec/morlaven/.
std::string CheckUnitHelper() {
  std::error_code failed;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return "check-unit";
  return (self.parent_path() / std::string(kHelpersFromProgram) / "check-unit")
      .lexically_normal()
      .string();
}

// How to check as the night's user, for a check run as root: `user` is the
// welcome file's owner, "" where that is unknown or root. On a systemd
// machine a unit's night runs inside its sandbox (its user, ProtectSystem=,
// ReadWritePaths=, ProtectHome=), which only check-unit reproduces.
std::string RootNote(const std::string& user, const Text& commandTail,
                     const char* drivesVariable) {
  const std::string as = user.empty() ? "USER" : user;
  std::string drives;
  if (drivesVariable != nullptr) {
    drives = "MORLAVEN_DRIVES=" + Quoted(drivesVariable);
  }
  const std::string check = "morlaven --check " + Quoted(commandTail);
  const std::string env = drives.empty() ? "" : " env " + drives;
  std::string note =
      "Checked as root, who may read and write where the night's user may "
      "not: check as the user the night runs as (" +
      (user.empty() ? std::string("USER below")
                    : user + ", the welcome file's owner") +
      "):\n";
  // A user without a name is given to sudo by number; runuser takes names.
  const bool named = !user.empty() && getpwnam(user.c_str()) != nullptr;
  const bool numbered = !user.empty() && !named;
  note += "  sudo -u " + (numbered ? "'#" + user + "'" : as) + env + " " +
          check + "\n";
  if (!numbered)
    note += "  runuser -u " + as + " --" + env + " " + check + "\n";
  struct stat st;
  if (stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode)) {
    note +=
        "A board that a unit runs, inside that unit's sandbox, with its user "
        "and settings (UNIT: morlaven.service, or morlaven@NAME.service):\n"
        "  " +
        CheckUnitHelper() + " UNIT\n";
  }
  return note;
}

// The old welcome file's owner, the free space beside it, as this user.
void CheckAsThisUser(FileServices& files, CheckFacts& facts) {
  const platform::HostLookup where = files.Locate(facts.welcome.dosName);
  if (where.end == platform::HostLookup::End::kFound) {
    facts.freeDir = platform::HostDirOf(where.hostPath);
    struct stat st;
    platform::OpenRefusal refusal;
    const bool looked =
        platform::TrustedPaths().Stat(where.hostPath, st, refusal) == 0;
    // Where the night really makes its temporary file (a link's target's
    // directory), and with whose rights.
    platform::HeldDirectory dir;
    platform::OpenRefusal refused;
    if (platform::TrustedPaths().OpenHolder(where.hostPath, dir, refused) ==
        0) {
      const std::string made = platform::TrustedPaths::PathOf(dir.fd);
      close(dir.fd);
      if (!made.empty()) facts.freeDir = made;
      facts.tempAs = platform::IdentityNote(dir.dirWho);
    }
    // The owner is given back with the run's own rights, as the night does.
    platform::TakeIdentity(platform::FsIdentity());
    if (looked) {
      facts.nightUser = platform::UserNameOf(st.st_uid);
      if (facts.welcome.code == 0 && !MayKeepOwner(st.st_uid, st.st_gid)) {
        facts.welcome.ownerKept = false;
        facts.welcome.state = "owner not kept";
        facts.welcome.oldOwner = platform::UserNameOf(st.st_uid) + ":" +
                                 platform::GroupNameOf(st.st_gid);
        facts.welcome.newOwner = platform::UserNameOf(geteuid()) + ":" +
                                 platform::GroupNameOf(getegid());
      }
    }
  } else if (where.end == platform::HostLookup::End::kNoSuchFile) {
    facts.freeDir = where.reached;
  }
  struct statvfs fs;
  if (facts.freeDir.empty() || statvfs(facts.freeDir.c_str(), &fs) != 0) {
    facts.freeDir.clear();
    return;
  }
  const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  facts.freeBytes = static_cast<int64_t>(blocks * unit);
  // A day file and its credit line, in whole blocks.
  const int64_t line = static_cast<int64_t>(kCreditLine.size()) + 2;
  for (Row& row : facts.nights) {
    if (row.code != 0 || row.size < 0) continue;
    const int64_t bytes = row.size + line;
    const int64_t need = (bytes + static_cast<int64_t>(unit) - 1) /
                         static_cast<int64_t>(unit) *
                         static_cast<int64_t>(unit);
    if (need > facts.freeBytes) {
      row.state = NightState::kNoRoom;
      row.code = err::kDiskFull;
    }
  }
}

// The report with nothing in its lines that a terminal would obey: host
// names are a board user's to choose.
std::string PrintableLines(const std::string& report) {
  std::string out;
  std::size_t from = 0;
  while (from < report.size()) {
    std::size_t end = report.find('\n', from);
    if (end == std::string::npos) end = report.size();
    out +=
        platform::Printable(std::string_view(report).substr(from, end - from));
    if (end < report.size()) out += '\n';
    from = end + 1;
  }
  return out;
}

std::string Report(const CheckFacts& facts) {
  // The note of a check as root comes first, so that it is read first.
  std::string out = facts.rootNote;
  if (facts.wholeFileSystem) {
    out +=
        "MORLAVEN_DRIVES is unset, so C: is / and the whole file system is "
        "the board's: what a root night meets where another user can write, "
        "it uses with that user's rights\n";
  }
  out += "Configuration " + driver::Printable(facts.configPath) + " (" +
         facts.configHost + ")\n";
  out += Item("WelcomeDir  ", facts.welcomeDir);
  out += Item("DayFileDir  ", facts.dayFileDir);
  out += "  MonthMode   " + std::to_string(facts.monthMode) +
         (facts.monthMode == 0 ? " (weekday screens SUNG ... SATG)\n"
                               : " (day-of-month screens 1G ... 31G)\n");
  const CheckFacts::Welcome& welcome = facts.welcome;
  out += "Welcome file " + driver::Printable(welcome.dosName) + " (" +
         welcome.host + "): ";
  if (welcome.code != 0) {
    out += "the run's check fails: " + welcome.state + " (" +
           std::to_string(welcome.code) + ")\n";
    // Under systemd (check-unit), most likely the unit's ProtectSystem=.
    if (welcome.state == "read-only file system" &&
        std::getenv("INVOCATION_ID") != nullptr) {
      out += std::string("  (") + kNoteUnitReadOnly + ")\n";
    }
  } else if (!welcome.ownerKept) {
    out +=
        "the run's check passes; owner not kept: the new file "
        "would be owned by " +
        welcome.newOwner + ", the old one is " + welcome.oldOwner +
        " (the night installs, with a warning)\n";
  } else {
    out += "the run's check passes\n";
  }
  // Said where the night's own rights are not what it uses, or where the
  // new file is not made beside the welcome file's own entry.
  if (!facts.freeDir.empty() &&
      (!facts.tempAs.empty() ||
       welcome.host.rfind(facts.freeDir + "/", 0) != 0)) {
    out +=
        "  the new welcome file is written in " +
        platform::Printable(facts.freeDir) +
        (facts.tempAs.empty() ? "" : ", " + platform::Printable(facts.tempAs)) +
        "\n";
  }
  const int nights = static_cast<int>(facts.nights.size());
  out += facts.monthMode == 0
             ? "Day files of weekday mode (* today, " +
                   std::string(facts.todayName)
             : "Day files of day-of-month mode (* today, day " +
                   std::to_string(facts.today);
  out += "):\n";
  out += Table(facts.nights);
  out += ScreensSection(facts.screens);
  // The count stays the report's last line.
  const bool noRoom = std::any_of(
      facts.nights.begin(), facts.nights.end(),
      [](const Row& row) { return row.state == NightState::kNoRoom; });
  if (noRoom) {
    out += "No room: " + std::to_string(facts.freeBytes) +
           " bytes are free where the new welcome file is written (" +
           platform::Printable(facts.freeDir) +
           "), less than a day file and its credit line (" +
           std::to_string(kCreditLine.size() + 2) + " bytes) take.\n";
  }
  if (facts.ownPidNamespace) {
    out +=
        "Checked in a PID namespace of its own: the kernel leaves the locks "
        "of processes outside it out of its list, so neither this check nor "
        "a night run here sees them.\n";
  }
  if (!facts.nextFailingDate.empty()) {
    out += "The next night that would fail: " + facts.nextFailingWeekday + " " +
           facts.nextFailingDate + ".\n";
  }
  out += std::to_string(facts.failing) + " of " + std::to_string(nights) +
         " nights would fail";
  if (welcome.code != 0) {
    out += ": the welcome-file check fails";
  } else if (facts.failing == 0) {
    out += ": every night would install";
  }
  out += ".\n";
  return out;
}

}  // namespace

// Goes through the same lookup, open and size tests as one row of the full check, but not the
// free-space step, so it does not answer with the no-room state.
std::string NightStateOf(FileServices& files, const Text& dosName,
                         bool& installs) {
  const Row row = CheckDayFile(files, dosName);
  installs = row.code == 0;
  return StateColumn(row);
}

CheckFacts CheckBoardFacts(FileServices& files, platform::DateService& date,
                           const Text& commandTail,
                           const char* drivesVariable) {
  CheckFacts facts;
  facts.configPath = ConfigPathFromTail(commandTail);
  try {
    ReadConfiguration(files, facts.configPath, facts.welcomeDir,
                      facts.dayFileDir, facts.monthMode);
  } catch (const ErrorCode& failure) {
    facts.status = failure.code();
    facts.failureLine = FailureLineOf(
        failure, driver::Activity::kReadingConfiguration, facts.configPath);
    return facts;
  }
  facts.configHost = driver::DescribeLookup(files.Locate(facts.configPath), 0);

  // The run's welcome-file check, deleting nothing, as this user.
  CheckFacts::Welcome& welcome = facts.welcome;
  welcome.dosName = facts.welcomeDir + kWelcomeName;
  welcome.host = driver::DescribeLookup(files.Locate(welcome.dosName), 0);
  try {
    files.CheckDelete(welcome.dosName);
  } catch (const ErrorCode& refused) {
    if (refused.detail() != nullptr) welcome.host = refused.detail()->hostPart;
    welcome.state = WelcomeStateOf(refused);
    welcome.code = refused.code();
  }

  ChooseDay(date, facts.monthMode, facts.today, facts.todayName);
  const int16_t nights = facts.monthMode == 0 ? 7 : 31;
  for (int16_t night = 1; night <= nights; ++night) {
    Row row = CheckDayFile(
        files, facts.dayFileDir + DayFileName(facts.monthMode, night));
    row.night = night;
    row.today = night == facts.today;
    facts.nights.push_back(row);
  }
  std::vector<Text> dayFiles;
  for (const Row& row : facts.nights) dayFiles.push_back(row.dosName);
  facts.screens = CheckScreens(files, dayFiles);
  CheckAsThisUser(files, facts);
  for (const Row& row : facts.nights) {
    if (row.code != 0) ++facts.failing;
  }
  if (welcome.code != 0) facts.failing = nights;
  if (facts.monthMode != 0 && facts.failing > 0) {
    NextFailingNight(date.Today(), facts.nights, welcome.code != 0,
                     facts.nextFailingDate, facts.nextFailingWeekday);
  }
  facts.ownPidNamespace = platform::InOwnPidNamespace();
  facts.asRoot = geteuid() == 0;
  if (facts.nightUser == "root") facts.nightUser.clear();
  facts.wholeFileSystem =
      facts.asRoot && (drivesVariable == nullptr || *drivesVariable == '\0');
  if (facts.asRoot) {
    facts.rootNote = RootNote(facts.nightUser, commandTail, drivesVariable);
  }
  facts.status = facts.failing == 0 ? 0 : 1;
  return facts;
}

CheckOutcome CheckBoard(FileServices& files, platform::DateService& date,
                        const Text& commandTail, CheckForm form,
                        const char* drivesVariable) {
  const CheckFacts facts =
      CheckBoardFacts(files, date, commandTail, drivesVariable);
  CheckOutcome outcome;
  outcome.status = facts.status;
  outcome.failureLine = facts.failureLine;
  if (form == CheckForm::kJson) {
    outcome.report = CheckJson(facts);
  } else if (facts.failureLine.empty()) {
    outcome.report = PrintableLines(Report(facts));
  }
  return outcome;
}

}  // namespace morlaven::driver
