// Stop signals on POSIX: SIGINT is the interrupt; SIGTERM and SIGHUP (the
// terminal going away, as a closed console window) are termination. Until
// the queue is registered they keep their default action.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/platform.h"

namespace lumvera::platform {

namespace {

sem_t stopQueue;
std::atomic<int> pending{0};  // the queue's single place

void onStopSignal(int) {
  int expected = 0;
  // A full queue drops the signal.
  if (pending.compare_exchange_strong(expected, 1)) sem_post(&stopQueue);
}

}  // namespace

void installStopHandler() {
  // Nothing to install: the stop signals keep their default action until the
  // queue is registered, and SIGPIPE is ignored with the file calls (see
  // files.cpp).
}

void registerStopQueue() {
  sem_init(&stopQueue, 0, 0);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

void waitForStopSignal() {
  while (sem_wait(&stopQueue) != 0 && errno == EINTR) {
  }
}

}  // namespace lumvera::platform
