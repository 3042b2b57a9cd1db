// Crash signals as fatal run-time errors: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT are caught on
// an alternate stack (so that a stack overflow still reports) and end the process through the exit
// chain with a run-time error number and the address where they were raised; an uncaught C++
// exception does the same from the terminate handler.
#pragma once

#include <signal.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/exit_chain.h"

// The run-time error numbers the platform raises.
constexpr int32_t kErrorDivisionByZero = 200;      // integer division (SIGFPE)
constexpr int32_t kErrorStackOverflow = 202;       // SIGSEGV at the stack's limit
constexpr int32_t kErrorHeapOverflow = 203;        // uncaught std::bad_alloc
constexpr int32_t kErrorInvalidPointer = 204;      // SIGABRT (the C library's heap checks, abort())
constexpr int32_t kErrorFloatOverflow = 205;       // SIGFPE, floating-point overflow
constexpr int32_t kErrorInvalidFloat = 207;        // every other SIGFPE
constexpr int32_t kErrorAbstractCall = 211;        // raised by the program itself
constexpr int32_t kErrorProtection = 216;          // SIGSEGV, SIGBUS, SIGILL
constexpr int32_t kErrorUnhandledException = 217;  // any other uncaught C++ exception

// Installs the handlers and the terminate handler, and takes what the handlers need later (the
// program's load address, the stack's bounds, the local time's offset) while allocation is still
// allowed. May be called more than once.
void InstallCrashSignals();
// True while the process ends from a crash signal's handler: the exit handlers may then make only
// async-signal-safe calls and must not allocate or release memory.
bool InCrashSignal();

// For the life of a thread other than the main one (held by the thread itself): its own stack for
// the crash signals' handler, so that a crash in it, a stack overflow too, still ends in the error
// report. The thread's earlier signal stack, if any, comes back at the end.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  void* stack_ = nullptr;
  stack_t previous_{};
};

// The run-time error for a signal: `siCode` as the kernel delivered it, `atStackLimit` when the
// faulting address lies at the stack's limit.
int32_t RunTimeErrorOfSignal(int signalNumber, int siCode, bool atStackLimit);
// A code address as the program's error address: its offset from the executable's load address,
// high and low 16 bits. FFFF:FFFF when the address lies outside the executable.
ErrorAddress ErrorAddressOf(uintptr_t codeAddress);

// The current local date and time without locks or allocation: the current time with the offset
// from UTC that was in force when InstallCrashSignals ran.
LocalDateTime CrashLocalDateTime();
