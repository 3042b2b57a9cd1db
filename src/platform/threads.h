// Threads beside the main one that run the program's own code (the FFT's helpers): each has its
// own stack for the crash report and leaves the asynchronous signals to the main thread.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

#include "platform/crash_signals.h"

// For its life, the calling thread holds back the break key and the termination and suspension
// signals (pthread_sigmask); a thread started meanwhile keeps them held back for good, so that
// they always reach the main thread, whose handlers act on them.
class AsyncSignalsHeld {
 public:
  AsyncSignalsHeld();
  ~AsyncSignalsHeld();
  AsyncSignalsHeld(const AsyncSignalsHeld&) = delete;
  AsyncSignalsHeld& operator=(const AsyncSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Runs body(args...) on a new thread as described above. Throws std::system_error, as
// std::thread does, when no thread can be had.
template <typename Body, typename... Args>
std::thread StartThread(Body body, Args... args) {
  AsyncSignalsHeld held;  // the new thread inherits the mask
  return std::thread([body, args...]() mutable {
    ThreadSignalStack signalStack;
    body(args...);
  });
}
