// The list of open files that the fatal error report closes before the program dies.
#pragma once

#include <cstdint>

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

// Closes every registered file and destroys the list.
void CloseRegisteredFiles();
