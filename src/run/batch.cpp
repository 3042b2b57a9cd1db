/*
 * Splits the pattern argument into directory, name and extension, lists the directory's matching
 * entries and processes them in order, analysing later files ahead on other threads when several
 * are allowed. The run ends early when a file is aborted, then prints totals or a note that
 * nothing matched.
 */
#include "run/batch.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "run/csv_report.h"
#include "run/files_ahead.h"
#include "run/process_file.h"
#include "run/run_options.h"
#include "run/switches.h"
#include "text/text_helpers.h"

PatternParts SplitPattern(const std::string& argument) {
  std::string pattern = argument;
  // "\" is accepted as the path separator as well.
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  PatternParts parts;
  size_t slash = pattern.rfind('/');
  size_t rest = slash == std::string::npos ? 0 : slash + 1;
  parts.Directory = pattern.substr(0, rest);
  // The first dot after the directory ends the name: "a/b.c.d" gives Directory "a/", Name "b" and
  // Extension ".c.d".
  size_t dot = pattern.find('.', rest);
  if (dot == std::string::npos) {
    parts.Name = pattern.substr(rest);
  } else {
    parts.Name = pattern.substr(rest, dot - rest);
    parts.Extension = pattern.substr(dot);
  }
  if (parts.Extension.empty() || parts.Extension == ".*") parts.Extension = ".WAV";
  return parts;
}

namespace {

void WriteSummaryLine(const char* label, int32_t value) {
  TheConsole().Write(std::string(label) + FormatInt(value, 5));
  TheConsole().EndLine();
}

}  // namespace

void RunBatch() {
  int32_t total = 0;
  int32_t succeeded = 0;
  PatternParts parts = SplitPattern(PatternArgument);
  std::vector<std::string> names;
  ProcessedFiles processed;
  if (RunOptions.CsvReport) WriteCsvHeader();
  if (FindMatchingEntries(parts.Directory, parts.Name + parts.Extension, names)) {
    // The analysis mode, precise or not, analyses the files that follow while the current one is
    // reported.
    std::optional<FilesAhead> ahead;
    // Only outside shift mode, with at least two threads and more than one file; otherwise
    // ProcessFile gets no FilesAhead.
    if (!RunOptions.ShiftMode && FileThreads() >= 2 && names.size() > 1) {
      std::vector<std::string> paths;
      for (const std::string& name : names) paths.push_back(parts.Directory + name);
      ahead.emplace(std::move(paths), FileThreads());
    }
    for (size_t index = 0; index < names.size(); ++index) {
      const std::string& name = names[index];
      ++total;
      StartFileReport();
      FileResult result =
          ProcessFile(parts.Directory + name, Cp437FromUtf8(name), &processed,
                      ahead ? &*ahead : nullptr, static_cast<int32_t>(index));
      if (RunOptions.CsvReport) WriteCsvRow(parts.Directory + name, result);
      if (result == FileOk) ++succeeded;
      // An aborted file is still counted and gets its CSV row; the files after it are not. Leaving
      // the block destroys ahead, which stops its threads.
      if (result == FileAborted) break;
    }
  }
  if (total != 0) {
    TheConsole().Write(std::string(44, '-'));
    TheConsole().EndLine();
    WriteSummaryLine("Dateien insges. = ", total);
    WriteSummaryLine("Erfolgreich     = ", succeeded);
    WriteSummaryLine("Fehlgeschlagen  = ", total - succeeded);
  } else {
    TheConsole().Write("Keine passenden Dateien.");
    TheConsole().EndLine();
  }
}
