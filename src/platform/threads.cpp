/*
 * Adds seven asynchronous signals to the calling thread's mask, keeping the earlier mask, which
 * the destructor restores unchanged.
 */
#include "platform/threads.h"

#include <initializer_list>

AsyncSignalsHeld::AsyncSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&held, signalNumber);
  }
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

AsyncSignalsHeld::~AsyncSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
