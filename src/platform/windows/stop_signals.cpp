// Console control events as stop signals. Until registerStopQueue the
// handler declines every event, so the system's default handling ends the
// process; afterwards interrupts are queued and reported as handled, and
// terminations are queued and then hold their handler thread, so the
// system does not end the process while the launcher shuts down.
//
// Only trivially destructible Win32 primitives are used: a termination
// handler may still be blocked while the process runs its exit code.
#include "platform/platform.h"

#include <windows.h>

namespace lumvera::platform {
namespace {

enum class StopSignal { interrupt, termination };

SRWLOCK queueLock = SRWLOCK_INIT;
CONDITION_VARIABLE queueFilled = CONDITION_VARIABLE_INIT;
bool isRegistered = false;  // guarded by queueLock
bool isQueued = false;      // the queue's one place; guarded by queueLock

bool stopSignalFor(DWORD event, StopSignal& signal) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = StopSignal::interrupt;
      return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = StopSignal::termination;
      return true;
    default:
      return false;
  }
}

// Hands the signal to the queue without waiting; a full queue drops it.
// Returns false when nobody has registered yet.
bool deliver() {
  AcquireSRWLockExclusive(&queueLock);
  const bool registered = isRegistered;
  if (registered && !isQueued) {
    isQueued = true;
    WakeAllConditionVariable(&queueFilled);
  }
  ReleaseSRWLockExclusive(&queueLock);
  return registered;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  StopSignal signal;
  if (!stopSignalFor(event, signal)) return FALSE;
  if (!deliver()) return FALSE;
  if (signal == StopSignal::interrupt) return TRUE;
  for (;;) Sleep(INFINITE);
}

}  // namespace

void installStopHandler() {
  // A parent that started us with "start /b" or in a new process group hands
  // down "ignore Ctrl+C"; the user's Ctrl+C must still stop the launcher.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void registerStopQueue() {
  AcquireSRWLockExclusive(&queueLock);
  isRegistered = true;
  ReleaseSRWLockExclusive(&queueLock);
}

void waitForStopSignal() {
  AcquireSRWLockExclusive(&queueLock);
  while (!isQueued) SleepConditionVariableSRW(&queueFilled, &queueLock, INFINITE, 0);
  isQueued = false;
  ReleaseSRWLockExclusive(&queueLock);
}

}  // namespace lumvera::platform
