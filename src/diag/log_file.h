// The log file ZOK.LOG next to the program: one entry per abnormal end, appended.
#pragma once

#include <string>
#include <string_view>

// Appends an entry (with the run's header line before the first one). Never reports a failure.
void WriteLogEntry(char severity, const std::string& first, const std::string& second,
                   const std::string& third);
// The same without allocating, for the error report (which may run in a crash signal's handler).
// Each text is cut to 255 characters.
void WriteLogEntryText(char severity, std::string_view first, std::string_view second,
                       std::string_view third);

// Tests only: the next entry starts with a header line again, as in a new run.
void ResetLogHeaderForTest();
