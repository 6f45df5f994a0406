#include "platform/terminal/signal_bytes.h"

#include "platform/signals.h"

namespace morlaven::platform {

std::string SignalRestoreBytes(const GiveBack& state) {
  // The reset comes before the new line, so a scrolled-in line is not
  // painted. With a notice the picture ends above it: the fresh line is the
  // notice's, emptied.
  const int shown = state.shownRows;
  std::string bytes = GiveBackBytes(state, shown > 0 ? shown - 1 : 0, 0);
  bytes += '\n';  // the column is the first already, whatever ONLCR says
  return bytes;
}

void SignalBytes::Arm(int fd, const std::string& takeOver,
                      const struct termios* modes) {
  SetTerminalTakeOver(fd, takeOver.data(), takeOver.size(), modes);
}

void SignalBytes::Update(int fd, const GiveBack& state) {
  const std::string bytes = SignalRestoreBytes(state);
  SetTerminalRestore(fd, bytes.data(), bytes.size());
}

void SignalBytes::Disarm() {
  SetTerminalRestore(-1, nullptr, 0);
  SetTerminalModes(ModesOwner::kPresenter, -1, nullptr);
  SetTerminalTakeOver(-1, nullptr, 0, nullptr);
}

}  // namespace morlaven::platform
