// The table for scripts (/CSV): one row per file on standard output, while the report lines go to
// standard error. The pipeline notes what a file's row needs as it goes; the batch writes the row
// when the file is done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/process_file.h"

// What one file's row says, gathered while the file is processed.
struct FileReport {
  bool HeaderRead = false;
  int32_t Channels = 0;
  int32_t Bits = 0;
  int32_t Rate = 0;
  // The message that ends the report line (code page 437), without "Fehler: "; empty when none.
  std::string Message;
  // The frequency the decision used, not folded; nothing when none was measured.
  std::optional<double> Measured;
  // The rate written or proposed; nothing when in tune or failed.
  std::optional<int32_t> NewRate;
  // The file was changed (rate or sampler chunk).
  bool Written = false;
};

// The report of the file being processed; emptied by StartFileReport.
FileReport& CurrentFileReport();
void StartFileReport();
// Keeps a text of the report line as the row's message when it is one: an error ("Fehler: ..."
// without that word), the stop by the user, an already processed name, a file in tune. Progress
// texts and pieces of the result are not messages.
void NoteReportText(std::string_view cp437);

// Rows end with LF, as the lines of other Linux tools (readers of RFC 4180 files take it too).
// One field quoted as RFC 4180 asks when it holds a comma, a quote, a CR or LF (and also when it
// holds any other control character), its quotes doubled; the bytes stay as they are.
std::string CsvField(std::string_view text);
std::string CsvHeaderLine();
// `path`: the file's path as opened (its bytes as on disk).
std::string CsvRowLine(const std::string& path, FileResult result, const FileReport& report);
// Write to standard output.
void WriteCsvHeader();
void WriteCsvRow(const std::string& path, FileResult result);
