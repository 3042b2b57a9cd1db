// A program that raises fatal run-time errors on purpose, for the error report's end-to-end tests.
// It starts up as zok does and then, by its argument, fails in one way. Built with the tests only.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "diag/exit_program.h"
#include "diag/fatal_report.h"
#include "diag/program_info.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "support/sanitizer.h"

namespace {

volatile int zero = 0;
volatile int one = 1;
volatile bool forever = true;
// Unused in a build with AddressSanitizer, whose allocator ends the process itself.
[[maybe_unused]] char* volatile sink = nullptr;

// Both operands come from memory, so the compiler cannot turn the division into a comparison.
__attribute__((noinline, no_sanitize("undefined"))) int Divide() { return one / zero; }

// An address in the never-mapped first page, but not the null pointer the sanitizer looks for.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteToUnmapped() {
  *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(zero) + 16) = 1;
}

// Each frame keeps a buffer the compiler cannot drop, so the recursion really eats the stack.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (forever) return Recurse(depth + 1) + frame[0];
  return frame[0];
}

void WriteLine(const char* text) {
  TheConsole().Write(text);
  TheConsole().EndLine();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  InitConsole();
  ProgramInfo.ShortName = "ZOK";
  ProgramInfo.ProgramDir = ExecutableDir();
  if (std::strcmp(mode, "startup-4115") == 0) OverrideLargestFreeBlockForTest(4115);
  if (std::strcmp(mode, "startup-4116") == 0) OverrideLargestFreeBlockForTest(4116);
  CreateFileList();
  InstallExitChain();
  InstallCrashHandlers();
  ProgramInfo.Title = "Absturztest";

  if (std::strcmp(mode, "abstract") == 0) OpenFileList.Head->Abstract();
  if (std::strcmp(mode, "divide") == 0) std::exit(Divide());
  if (std::strcmp(mode, "stack") == 0) std::exit(Recurse(0));
  if (std::strcmp(mode, "segv") == 0) WriteToUnmapped();
  // The same faults in a second thread, started as the FFT starts its helpers.
  if (std::strcmp(mode, "thread-stack") == 0) StartThread([] { std::exit(Recurse(0)); }).join();
  if (std::strcmp(mode, "thread-segv") == 0) StartThread(WriteToUnmapped).join();
  if (std::strcmp(mode, "abort") == 0) std::abort();
  if (std::strcmp(mode, "alloc") == 0) {
#if ZOK_ADDRESS_SANITIZER
    // The sanitizer's allocator ends the process itself instead of throwing.
    throw std::bad_alloc();
#else
    volatile size_t huge = static_cast<size_t>(1) << 62;
    sink = new char[huge];
    std::exit(sink[0]);
#endif
  }
  if (std::strcmp(mode, "exit0") == 0) ExitProgram(0);
  if (std::strcmp(mode, "exit1") == 0) ExitProgram(1);
  if (std::strcmp(mode, "startup-empty") == 0) StartupFailure("");
  if (std::strcmp(mode, "end7") == 0) EndProcess(7);
  if (std::strcmp(mode, "wait") == 0) {
    // Until a signal ends it; the break key acts at the key reads.
    WriteLine("bereit");
    for (;;) {
      TheConsole().KeyPressed();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  WriteLine("fertig");
  EndProcess(0);
}
