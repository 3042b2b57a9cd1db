#include "platform/exit_chain.h"

#include <unistd.h>

#include <atomic>

namespace {

std::atomic<ExitHandler> currentHandler{nullptr};
volatile int32_t exitCode = 0;
ErrorAddress errorAddress;
std::atomic<bool> ending{false};
std::atomic<ExitHandler> finalStep{nullptr};

void RunFinalStep() {
  if (ExitHandler step = finalStep.load()) step();
}

}  // namespace

ExitHandler CurrentExitHandler() { return currentHandler.load(); }
void SetExitHandler(ExitHandler handler) { currentHandler.store(handler); }
int32_t ExitCode() { return exitCode; }
ErrorAddress CurrentErrorAddress() { return errorAddress; }
void SetErrorAddress(ErrorAddress address) { errorAddress = address; }

bool ProcessEnding() { return ending.load(); }

void SetFinalExitStep(ExitHandler step) { finalStep.store(step); }

void EndProcess(int32_t code) { EndProcessWithError(code, ErrorAddress{}); }

void EndProcessWithError(int32_t code, ErrorAddress address) {
  // An end raised while the handlers already run (a fault inside one) must not run them again.
  if (ending.exchange(true)) {
    RunFinalStep();
    _exit(code & 255);
  }
  exitCode = code;
  errorAddress = address;
  // Each handler puts back the one that should run after it.
  while (ExitHandler handler = currentHandler.exchange(nullptr)) handler();
  RunFinalStep();
  _exit(exitCode & 255);
}
