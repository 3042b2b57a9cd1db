#include "diag/open_file_list.h"

#include "platform/crash_signals.h"
#include "platform/exit_chain.h"

OpenFileListRecord OpenFileList;

namespace {

// After a crash signal the memory manager may be the very thing that failed: the node is
// destroyed, its memory goes with the process.
void DestroyNode(FileListNode* node) {
  if (InCrashSignal()) {
    node->~FileListNode();
  } else {
    delete node;
  }
}

}  // namespace

void FileListNode::Abstract() {
  EndProcessWithError(kErrorAbstractCall,
                      ErrorAddressOf(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
}

void CloseRegisteredFiles() {
  OpenFileListRecord& list = OpenFileList;
  if (list.Head == nullptr || list.Tail == nullptr) return;  // never created, or destroyed already
  for (FileListNode* node = list.Head->Next; node != nullptr && node != list.Tail;
       node = node->Next) {
    auto* entry = dynamic_cast<RegisteredFileNode*>(node);
    if (entry != nullptr && entry->FileObject != nullptr) {
      entry->FileObject->Close();
      entry->FileObject = nullptr;
    }
  }
  for (; list.EntryCount > 0; --list.EntryCount) {
    FileListNode* first = list.Head->Next;
    if (first == nullptr || first == list.Tail) break;
    first->Prev->Next = first->Next;
    if (first->Next != nullptr) first->Next->Prev = first->Prev;
    DestroyNode(first);
  }
  DestroyNode(list.Head);
  DestroyNode(list.Tail);
  list.Head = nullptr;
  list.Tail = nullptr;
  list.EntryCount = 0;
}
