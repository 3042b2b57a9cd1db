// The full-screen two-language report of a fatal run-time error, with the descriptions taken from
// RTE.TXT next to the program, and the crash signals that lead to it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exit_chain.h"

// The exit handler that was current when the report was armed (InstallExitChain; none before
// that): the report puts it back first, an end without the report puts it back instead.
extern ExitHandler SavedExitHandler;

// The exit handler that draws the report for a nonzero exit code. Allocates nothing, so that it
// also runs in a crash signal's handler.
void FatalErrorReport();

struct RunTimeErrorText {
  std::string Description;  // German text, ".", English text
  char ReasonLetter = 'X';
};
RunTimeErrorText LookupRunTimeError(int16_t exitCode);

// The 23 rows of the box, each without line end (for tests and for the report).
struct BoxValues {
  std::string Description;
  char ReasonLetter = 'X';
  int16_t ExitCode = 0;
  std::string AddressText;  // "SSSS:OOOO"
  uint8_t OsMajor = 0;
  uint8_t OsMinor = 0;
  std::string Title;
};
void BuildReportBox(const BoxValues& values, std::string rows[23]);

// Installs the handlers that turn crash signals into fatal run-time errors (on an alternate stack)
// and prepares the report's texts while allocation is still allowed.
void InstallCrashHandlers();
// Makes the report's texts and values ready while allocation is still allowed (called by
// InstallExitChain and InstallCrashHandlers).
void PrepareFatalErrorReport();
