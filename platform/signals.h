#pragma once
// SIGINT, SIGTERM and SIGHUP end the run at once: the terminal is restored,
// the temporary file removed, and the signal raised again with its default
// action. Everything a handler touches is prepared beforehand, so the
// handler itself is async-signal-safe and runs once.

#include <cstddef>

namespace morlaven::platform {

void InstallSignalHandlers();

// The bytes that restore the terminal (written to `fd`), kept by the
// presenter; `length` 0 or fd < 0: nothing to restore.
void SetTerminalRestore(int fd, const char* bytes, std::size_t length);

// A host file to remove on a signal (the temporary welcome file); nullptr
// clears it. The path is copied.
void SetCleanupFile(const char* hostPath);

// Holds the three signals off while alive (the one rename that installs
// the new welcome file); one that came meanwhile is acted on at release.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

}  // namespace morlaven::platform
