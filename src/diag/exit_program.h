// How the program ends: the exit chain with the fatal error report, the program's own early exits,
// the start-up failure and the creation of the open-file list that the report closes.
#pragma once

#include <cstdint>
#include <string>

#include "diag/open_file_list.h"

// Arms the fatal error report: remembers the exit handler in place and makes FatalErrorReport the
// current one; failed memory requests come back empty from here on.
void InstallExitChain();
// Ends the process with `code` without the error report.
[[noreturn]] void ExitProgram(uint8_t code);
// Writes "Startfehler.Program failed to start" and the message, logs both, exits with code 1.
[[noreturn]] void StartupFailure(const std::string& message);

// Creates the two sentinels; with less than 4116 bytes free ends the program through
// StartupFailure.
void CreateFileList();
