// Threads started for the program's own work: their signal stack and their signal mask.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <signal.h>

TEST(StartThread, HelperHasItsOwnSignalStackAndLeavesAsyncSignalsToTheMainThread) {
  stack_t stack{};
  stack.ss_flags = SS_DISABLE;
  sigset_t mask;
  sigemptyset(&mask);
  int sum = 0;
  StartThread(
      [&](int a, int b) {
        sigaltstack(nullptr, &stack);
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        sum = a + b;
      },
      2, 3)
      .join();
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
  // Room for the error report's fixed buffers.
  EXPECT_GE(stack.ss_size, size_t{256 * 1024});
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    EXPECT_EQ(sigismember(&mask, signalNumber), 1) << signalNumber;
  }
  // Crash signals stay deliverable: held back, a fault would kill the process without a report.
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    EXPECT_EQ(sigismember(&mask, signalNumber), 0) << signalNumber;
  }

  // The starting thread's own mask is as it was.
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_EQ(sigismember(&own, SIGINT), 0);
}
