#include "diag/log_file.h"

#include "diag/fixed_text.h"
#include "diag/program_info.h"
#include "platform/clock.h"
#include "platform/crash_signals.h"
#include "platform/safe_files.h"

namespace {

constexpr size_t kLogTextCapacity = 255;
constexpr size_t kPathCapacity = 4096;
// Header and three lines of at most 11 + 255 characters and CR LF each.
constexpr size_t kEntryCapacity = 2048;

bool headerPending = true;

// Three numbers as two digits each with a leading zero, joined by `separator`: each number is
// formatted in a field of 2, the whole cut to 8 characters and its blanks made "0" (so the year
// 100 of 2100 shows as "10", as the date's cut leaves it).
template <size_t Capacity>
void AddTriple(FixedText<Capacity>& out, int first, int second, int third, char separator) {
  FixedText<32> text;
  text.AddNumber(first, 2);
  text.Add(separator);
  text.AddNumber(second, 2);
  text.Add(separator);
  text.AddNumber(third, 2);
  text.CutTo(8);
  for (size_t i = 0; i < text.Size(); ++i) {
    if (text[i] == ' ') text[i] = '0';
  }
  out.Add(text.View());
}

template <size_t Capacity>
void AddDateText(FixedText<Capacity>& out, const LocalDateTime& now) {
  int yearOfCentury = now.Year >= 2000 ? now.Year - 2000 : now.Year - 1900;
  AddTriple(out, now.Day, now.Month, yearOfCentury, '.');
}

template <size_t Capacity>
void AddTimeText(FixedText<Capacity>& out, const LocalDateTime& now) {
  AddTriple(out, now.Hour, now.Minute, now.Second, ':');
}

template <size_t Capacity>
void AddContinuation(FixedText<Capacity>& out, char severity, std::string_view text) {
  if (text.empty()) return;
  out.Add(severity);
  out.Add("          ");
  out.Add(text.substr(0, kLogTextCapacity));
  out.Add("\r\n");
}

}  // namespace

void WriteLogEntryText(char severity, std::string_view first, std::string_view second,
                       std::string_view third) {
  // After a crash signal the local time must come without the C library's time-zone lock.
  LocalDateTime (*now)() = InCrashSignal() ? CrashLocalDateTime : CurrentLocalDateTime;

  // The whole path: a cut one could name another file.
  FixedText<kPathCapacity> name;
  name.Add(ProgramInfo.ProgramDir);
  name.Add(ProgramInfo.ShortName);
  name.Add(".LOG");
  const char* path = name.CString();

  // A failed step makes the rest do nothing; the entry is then lost without a word.
  bool failed = name.Cut();
  if (!failed && !SafeFileUsable(path, true)) failed = !SafeCreateNew(path);
  int fd = failed ? -1 : SafeOpenAppend(path);
  failed = fd < 0;

  FixedText<kEntryCapacity> lines;
  if (headerPending) {
    headerPending = false;
    lines.Add("--- ");
    AddDateText(lines, now());
    lines.Add(' ');
    lines.Add(std::string_view(ProgramInfo.ShortName).substr(0, kLogTextCapacity));
    lines.Add(" ---\r\n");
  }
  lines.Add(severity);
  lines.Add(' ');
  AddTimeText(lines, now());
  lines.Add(' ');
  lines.Add(first.substr(0, kLogTextCapacity));
  lines.Add("\r\n");
  AddContinuation(lines, severity, second);
  AddContinuation(lines, severity, third);

  // One write, so that entries of runs that end at the same time do not interleave.
  if (!failed) SafeWriteAll(fd, lines.View().data(), lines.Size());
  SafeClose(fd);
}

void WriteLogEntry(char severity, const std::string& first, const std::string& second,
                   const std::string& third) {
  WriteLogEntryText(severity, first, second, third);
}

void ResetLogHeaderForTest() { headerPending = true; }
