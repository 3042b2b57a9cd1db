#include "diag/exit_program.h"

#include <limits>

#include "diag/fatal_report.h"
#include "diag/log_file.h"
#include "platform/console.h"
#include "platform/memory.h"

namespace {

constexpr int32_t kFileListMemory = 4116;
constexpr char kStartupFailed[] = "Startfehler.Program failed to start";

bool chainInstalled = false;

}  // namespace

void InstallExitChain() {
  PrepareFatalErrorReport();
  SavedExitHandler = CurrentExitHandler();
  SetExitHandler(FatalErrorReport);
  chainInstalled = true;
  // Failed requests already come back empty: the large blocks are taken with malloc, which gives
  // nullptr. Only an uncaught std::bad_alloc remains a fatal error (203, see the crash handlers).
}

void ExitProgram(uint8_t code) {
  if (chainInstalled) SetExitHandler(SavedExitHandler);
  EndProcess(code);
}

void StartupFailure(const std::string& message) {
  Console& console = TheConsole();
  console.Write(kStartupFailed);
  console.EndLine();
  if (!message.empty()) {
    console.Write(message);
    console.EndLine();
  }
  WriteLogEntry('!', kStartupFailed, message, "");
  ExitProgram(1);
}

void CreateFileList() {
  // Compared as 32-bit numbers; more than 2 GiB free is still "enough", not a negative number.
  int64_t largest = LargestFreeBlock();
  int32_t largest32 = largest > std::numeric_limits<int32_t>::max()
                          ? std::numeric_limits<int32_t>::max()
                          : static_cast<int32_t>(largest < 0 ? 0 : largest);
  if (largest32 < kFileListMemory) {
    StartupFailure("Kann Dateiliste nicht anlegen.Can't initialize file list");
  }
  OpenFileList.Head = new FileListNode;
  OpenFileList.Tail = new FileListNode;
  OpenFileList.Head->Next = OpenFileList.Tail;
  OpenFileList.Tail->Prev = OpenFileList.Head;
  OpenFileList.EntryCount = 0;
}
