/*
 * Keeps one report for the file being processed, emptied by StartFileReport and filled while the
 * file is handled; CsvRowLine turns a report into a line of twelve comma-separated fields, and
 * WriteCsvRow writes the current one to standard output.
 */
#include "run/csv_report.h"

#include <cmath>
#include <cstdio>

#include "platform/cp437.h"
#include "platform/files.h"
#include "run/note_table.h"

namespace {

FileReport currentReport;

bool StartsWithText(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  // A value that rounds to zero is written without a sign.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace

FileReport& CurrentFileReport() { return currentReport; }

void StartFileReport() { currentReport = FileReport(); }

void NoteReportText(std::string_view cp437) {
  // Pieces of the line start with blanks or a comma.
  while (!cp437.empty() && (cp437.front() == ' ' || cp437.front() == ',')) cp437.remove_prefix(1);
  while (!cp437.empty() && cp437.back() == ' ') cp437.remove_suffix(1);
  // Matching is by prefix on the trimmed text, so "  Fehler: x " keeps "x" as the message; any
  // other text leaves the message unchanged.
  const std::string_view error = "Fehler: ";
  if (StartsWithText(cp437, error)) {
    currentReport.Message = std::string(cp437.substr(error.size()));
  } else if (StartsWithText(cp437, "Abbruch") || StartsWithText(cp437, "Datei schon") ||
             StartsWithText(cp437, "ist schon")) {
    currentReport.Message = std::string(cp437);
  }
}

std::string CsvField(std::string_view text) {
  bool quote = false;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up never force quoting.
    if (c == ',' || c == '"' || byte < 0x20 || byte == 0x7F) quote = true;
  }
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    // Each quote is doubled: a"b becomes "a""b".
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string CsvHeaderLine() {
  return "file,status,message,channels,bits,rate,measured_hz,midi,note,cents,new_rate,written\n";
}

std::string CsvRowLine(const std::string& path, FileResult result, const FileReport& report) {
  static const char* const kStatus[3] = {"ok", "failed", "aborted"};
  std::string row = CsvField(path);
  row += ',';
  // A result past FileAborted is written as failed.
  row += kStatus[result <= FileAborted ? result : FileFailed];
  row += ',' + CsvField(Utf8FromCp437(report.Message)) + ',';
  if (report.HeaderRead) {
    row += std::to_string(report.Channels) + ',' + std::to_string(report.Bits) + ',' +
           std::to_string(report.Rate);
  } else {
    // With the commas around it, this leaves channels, bits and rate as three empty fields.
    row += ",,";
  }
  row += ',';
  // A missing, non-finite or non-positive frequency leaves measured_hz, midi, note and cents
  // empty.
  if (report.Measured && std::isfinite(*report.Measured) && *report.Measured > 0.0) {
    row += Fixed(*report.Measured, 2);
    const NearestNote nearest = NearestNoteOf(SemitonesOfFrequency(*report.Measured));
    row += ',';
    // Only the MIDI notes have numbers and names.
    if (nearest.Note >= 0 && nearest.Note <= 127) {
      row += std::to_string(nearest.Note) + ',' + CsvField(MidiNoteName(nearest.Note)) + ',' +
             Fixed(nearest.Cents, 1);
    } else {
      row += ",,";
    }
  } else {
    row += ",,,";
  }
  row += ',';
  // A proposed rate is shown only for a file that succeeded; the field stays empty otherwise.
  if (report.NewRate && result == FileOk) row += std::to_string(*report.NewRate);
  row += report.Written ? ",yes" : ",no";
  return row + "\n";
}

void WriteCsvHeader() { WriteStandardOutput(CsvHeaderLine()); }

void WriteCsvRow(const std::string& path, FileResult result) {
  WriteStandardOutput(CsvRowLine(path, result, currentReport));
}
