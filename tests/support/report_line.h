// The report line of one file taken apart, for the tests and fuzz targets that check every line of
// a run over arbitrary files: each line must have one of the shapes the program can print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class LineEnd {
  Refused,  // the reader refused the file: " Fehler: " and its message
  NewRate,  // ", NSR = " and the new rate (written in a writing mode)
  InTune,   // ", ist schon gestimmt"
  Failed,   // header values, then an error text
  RootKey,  // with /G: ", GT = " and the root key written (after the new rate when one is written)
};

struct ReportLine {
  LineEnd End = LineEnd::Failed;
  bool Analysed = false;   // the line shows "MF =" (analysis mode)
  int64_t HeaderRate = 0;  // the header's sample rate as shown
  int64_t Kilobytes = 0;   // DataSize div 1024 as shown
  int64_t Measured = 0;    // MF, rounded as shown
  int64_t NewRate = 0;     // NSR, rounded half up as shown
  std::string Message;     // the reader's message, or the error text at the end (UTF-8)
  std::string RootNote;    // with /G: the note of the root key written ("C#4", "H-1")
  int64_t RootCents = 0;   // and the cents from it, -50 to +50
};

// Joins the rows of a plain console's output into lines: a row of 80 characters continued in the
// next row. Rows are UTF-8; characters, not bytes, are counted.
std::vector<std::string> JoinRows(const std::vector<std::string>& rows);

// Parses the line of a file shown as `shownName` (the name as the line begins with it, padded to
// 12). False, with `why` set, when the line has none of the shapes the program prints. With
// `rootKey` the line is one of a run with /G (in analysis mode, with or without /W): it ends with
// the root key written or an error, never with a bare new rate or " ist schon gestimmt".
bool ParseReportLine(std::string_view line, std::string_view shownName, ReportLine& parsed,
                     std::string& why, bool rootKey = false);

// The name as a report line shows it: cut to 20 characters, padded with blanks to 12 (ASCII).
std::string ShownName(const std::string& name);

// The rate written for a shown rate is the shown one, or one below it when the new rate was an
// exact half (shown rounded up, written rounded to even).
bool WrittenRateMatchesShown(int64_t written, int64_t shown);
