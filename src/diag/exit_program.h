// How the program ends: the exit chain with the fatal error report, the program's own early exits,
// the start-up failure and the open-file list that the report closes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exit_chain.h"

// The exit handler that was current when InstallExitChain ran (none before that).
extern ExitHandler SavedExitHandler;

// Arms the fatal error report: remembers the exit handler in place and makes FatalErrorReport the
// current one; failed memory requests come back empty from here on.
void InstallExitChain();
// Ends the process with `code` without the error report.
[[noreturn]] void ExitProgram(uint8_t code);
// Writes "Startfehler.Program failed to start" and the message, logs both, exits with code 1.
[[noreturn]] void StartupFailure(const std::string& message);

struct FileListNode {
  FileListNode* Next = nullptr;
  FileListNode* Prev = nullptr;
  virtual ~FileListNode() = default;
  // Abstract: calling it is fatal run-time error 211.
  virtual void Abstract();
  virtual void Nothing() {}
};

// An open file that the error report closes before the program dies.
class RegisteredFile {
 public:
  virtual void Close() = 0;

 protected:
  ~RegisteredFile() = default;
};

// A registered entry of the list: a node that refers to an open file.
struct RegisteredFileNode : FileListNode {
  RegisteredFile* FileObject = nullptr;
};

struct OpenFileListRecord {
  int32_t EntryCount = 0;
  FileListNode* Head = nullptr;
  FileListNode* Tail = nullptr;
};

extern OpenFileListRecord OpenFileList;

// Creates the two sentinels; with less than 4116 bytes free ends the program through
// StartupFailure.
void CreateFileList();
// Closes every registered file and destroys the list.
void CloseRegisteredFiles();
