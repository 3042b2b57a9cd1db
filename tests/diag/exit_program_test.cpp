/*
 * Tests the exit-time file registry and the crash-signal helpers. The open-file list is a doubly
 * linked list framed by Head and Tail sentinels. CreateFileList builds it empty while the largest
 * free block is overridden to 4116. CloseRegisteredFiles calls Close on each node's file, destroys
 * each node and leaves Head and Tail null. The signal tests check how a signal, its si_code and
 * whether the fault hit the stack limit map to run-time error numbers, and that an address outside
 * the program comes out as FFFF:FFFF.
 */
#include "diag/exit_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/crash_signals.h"
#include "platform/memory.h"

namespace {

// Counts CountedNode destructor runs, so the test can see that closing the list deletes each node.
int destroyed = 0;

struct CountedNode : RegisteredFileNode {
  ~CountedNode() override { ++destroyed; }
};

struct CountedFile : RegisteredFile {
  int Closes = 0;
  void Close() override { ++Closes; }
};

// Links a node in just before the Tail sentinel and bumps EntryCount, which is where entries sit
// between the sentinels. CreateFileList must have run first, since Tail is dereferenced.
void Append(FileListNode* node) {
  FileListNode* last = OpenFileList.Tail->Prev;
  node->Prev = last;
  node->Next = OpenFileList.Tail;
  last->Next = node;
  OpenFileList.Tail->Prev = node;
  ++OpenFileList.EntryCount;
}

TEST(OpenFileList, CreatedWithEnoughMemoryAndDestroyedWithItsEntries) {
  OverrideLargestFreeBlockForTest(4116);
  CreateFileList();
  OverrideLargestFreeBlockForTest(-1);
  ASSERT_NE(OpenFileList.Head, nullptr);
  EXPECT_EQ(OpenFileList.Head->Next, OpenFileList.Tail);
  EXPECT_EQ(OpenFileList.Tail->Prev, OpenFileList.Head);
  EXPECT_EQ(OpenFileList.Head->Prev, nullptr);
  EXPECT_EQ(OpenFileList.Tail->Next, nullptr);
  EXPECT_EQ(OpenFileList.EntryCount, 0);

  CountedFile file;
  auto* withFile = new CountedNode;
  withFile->FileObject = &file;
  Append(withFile);
  // This node gets no FileObject, so one Close in all is expected while two nodes are destroyed.
  Append(new CountedNode);
  // Reset here so only destructions made by CloseRegisteredFiles are counted.
  destroyed = 0;
  CloseRegisteredFiles();
  EXPECT_EQ(file.Closes, 1);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(OpenFileList.EntryCount, 0);
  EXPECT_EQ(OpenFileList.Head, nullptr);
  EXPECT_EQ(OpenFileList.Tail, nullptr);
  // Walking a list that is gone does nothing.
  CloseRegisteredFiles();
}

TEST(OpenFileList, AbstractCallIsRunTimeError211) {
  FileListNode node;
  // EXPECT_EXIT runs the call in a child process, so the exit with code 211 does not end the test
  // binary.
  EXPECT_EXIT(node.Abstract(), ::testing::ExitedWithCode(211), "");
  node.Nothing();  // the third operation does nothing
}

TEST(CrashSignals, RunTimeErrorNumbers) {
  struct Case {
    int Signal;
    int Code;
    bool AtStackLimit;
    int32_t Error;
  };
  // As the table pins it: SIGFPE gives 200 for integer division, 205 for float overflow and 207
  // for the other codes listed. SIGSEGV at the stack limit gives 202, and otherwise 216, like
  // SIGBUS and SIGILL. SIGABRT gives 204.
  const Case kCases[] = {
      {SIGFPE, FPE_INTDIV, false, 200},   {SIGFPE, FPE_FLTOVF, false, 205},
      {SIGFPE, FPE_FLTINV, false, 207},   {SIGFPE, FPE_FLTDIV, false, 207},
      {SIGFPE, SI_USER, false, 207},      {SIGSEGV, SEGV_MAPERR, true, 202},
      {SIGSEGV, SEGV_MAPERR, false, 216}, {SIGSEGV, SEGV_ACCERR, false, 216},
      {SIGBUS, BUS_ADRERR, false, 216},   {SIGILL, ILL_ILLOPC, false, 216},
      {SIGABRT, SI_TKILL, false, 204},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(RunTimeErrorOfSignal(c.Signal, c.Code, c.AtStackLimit), c.Error)
        << "signal " << c.Signal << " code " << c.Code;
  }
}

TEST(CrashSignals, AddressesOutsideTheProgramAreMarked) {
  // A function inside the program must map to a real segment and offset rather than the FFFF:FFFF
  // pair that address 0 gets.
  ErrorAddress inside = ErrorAddressOf(reinterpret_cast<uintptr_t>(&CreateFileList));
  EXPECT_FALSE(inside.Segment == 0xFFFF && inside.Offset == 0xFFFF);
  ErrorAddress outside = ErrorAddressOf(0);
  EXPECT_EQ(outside.Segment, 0xFFFF);
  EXPECT_EQ(outside.Offset, 0xFFFF);
}

}  // namespace
