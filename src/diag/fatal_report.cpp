/*
 * Builds the 23-row German and English fatal-error box, 80 columns wide, and writes it to the
 * console when the process ends with a nonzero exit code. The row texts are converted to code page
 * 437 once, in PrepareFatalErrorReport, which also records the OS version. The description and
 * reason letter for the code come from RTE.TXT in the program's directory. FatalErrorReport first
 * puts the saved exit handler back, then writes the rows, closes the registered files and logs the
 * description with the error address. LookupRunTimeError and BuildReportBox give the same lookup
 * and rows as strings.
 */
#include "diag/fatal_report.h"

#include <string_view>

#include "diag/fixed_text.h"
#include "diag/log_file.h"
#include "diag/open_file_list.h"
#include "diag/program_info.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/crash_signals.h"
#include "platform/exit_chain.h"
#include "platform/os_version.h"
#include "platform/safe_files.h"
#include "text/text_helpers.h"

// The handler that was in place before the report; FatalErrorReport reinstates it before doing
// anything else.
ExitHandler SavedExitHandler = nullptr;

namespace {

// Rows are numbered 1 to 23, so the per-row arrays take one element more and leave element 0
// unused.
constexpr int kBoxRows = 23;
// Rows 7 and 22 grow beyond 80 characters with a long description or title.
constexpr size_t kRowCapacity = 320;
// Also caps the title taken into row 22.
constexpr size_t kDescriptionCapacity = 255;
constexpr size_t kPathCapacity = 4096;
// Each language half of an RTE.TXT line is read as at most this many characters.
constexpr int32_t kLineTextLength = 45;
constexpr char kEndOfFileMark = 26;
// "│ " + 76 + " │" gives the 80 columns of the other rows.
constexpr size_t kDescriptionWidth = 76;
// "│ Programm" (10) + 61 + "Program │" (9) is 80 columns.
constexpr size_t kTitleWidth = 61;

// Box-drawing characters take several bytes in UTF-8, so they are repeated as strings and
// converted by Cp afterwards.
std::string Utf8Repeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// The report's own texts in code page 437, made once while allocation is still allowed, so that
// the report itself allocates nothing.
struct ReportTexts {
  std::string Row[kBoxRows + 1];  // the rows that hold no value, by row number
  std::string Reason[5];          // "B", "T", "H", "N", any other letter
  std::string DescriptionLeft;    // row 7
  std::string DescriptionRight;
  std::string ExitCodeLeft;  // row 19
  std::string ExitCodeRight;
  std::string AddressLeft;  // row 20
  std::string AddressRight;
  std::string VersionLeft;  // row 21
  std::string VersionRight;
  std::string TitleLeft;  // row 22
  std::string TitleRight;
};

// The rows in the table are fixed, and rows 5, 8, 11, 18 and 23 are built by repetition. For
// example, row 5 is 1 + 38 + 2 + 38 + 1 = 80 characters. The value rows 7, 10 and 19 to 22 keep
// only their framing pieces.
ReportTexts MakeTexts() {
  struct FixedRow {
    int Number;
    const char* Text;
  };
  static constexpr FixedRow kFixedRows[] = {
      {1, "╒══╡ DEUTSCH ╞═════════════════════════╤══════════════════════════╡ ENGLISH ╞══╕"},
      {2, "│ Leider muß ich Ihnen mitteilen, daß  │ I'm sorry to have to tell you that an │"},
      {3, "│ in dieser Anwendung ein unbehebbarer │ unrecoverable error has occurred in   │"},
      {4, "│ Fehler aufgetreten ist.              │ this application.                     │"},
      {6, "│ Fehlerbeschreibung:                                    Description of error: │"},
      {9, "│ Wahrscheinliche Ursache:                                    Probable reason: │"},
      {12, "│ Wenn Sie das Problem nicht selbst    │ If you are unable to resolve the      │"},
      {13, "│ lösen können und an der Behebung des │ problem and are interested to see     │"},
      {14, "│ Fehlers interessiert sind, so senden │ this bug corrected, please send me    │"},
      {15, "│ Sie mir bitte untenstehende Daten    │ the following informations together   │"},
      {16, "│ zusammen mit einer möglichst genauen │ with a thorough description of the    │"},
      {17, "│ Beschreibung der Umstände. Danke!    │ circumstances. Thank you!             │"},
  };
  ReportTexts texts;
  for (const FixedRow& row : kFixedRows) {
    texts.Row[row.Number] = Cp(row.Text);
  }
  texts.Row[5] = Cp("├" + Utf8Repeat("─", 38) + "┴─" + Utf8Repeat("─", 38) + "┤");
  texts.Row[8] = Cp("│" + std::string(78, ' ') + "│");
  texts.Row[11] = Cp("├" + Utf8Repeat("─", 38) + "┬─" + Utf8Repeat("─", 38) + "┤");
  texts.Row[18] = Cp("╞" + Utf8Repeat("═", 38) + "╧" + Utf8Repeat("═", 38) + "═╡");
  texts.Row[23] = Cp("╘" + Utf8Repeat("═", 78) + "╛");
  texts.Reason[0] =
      Cp("│ Vermutlich ein Programmfehler. Mea culpa!       Most likely a bug. My fault! │");
  texts.Reason[1] =
      Cp("│ Hätte ich abfangen müssen!          Should have been trapped by the program! │");
  texts.Reason[2] =
      Cp("│ Problem mit der Hardware!              Something's wrong with your hardware! │");
  texts.Reason[3] =
      Cp("│ Problem mit dem Netzwerk!               Something's wrong with your network! │");
  texts.Reason[4] =
      Cp("│ Ist mir schleierhaft!                       I don't have the slightest idea! │");
  texts.DescriptionLeft = Cp("│ ");
  texts.DescriptionRight = Cp(" │");
  texts.ExitCodeLeft = Cp("│ Fehlernummer                        ");
  texts.ExitCodeRight = Cp("                            Exit code │");
  texts.AddressLeft = Cp("│ Fehleradresse                   [");
  texts.AddressRight = Cp("]                    Error address │");
  texts.VersionLeft = Cp("│ DOS-Version                        ");
  texts.VersionRight = Cp("                         DOS version │");
  texts.TitleLeft = Cp("│ Programm");
  texts.TitleRight = Cp("Program │");
  return texts;
}

const ReportTexts& Texts() {
  // Made by PrepareFatalErrorReport at start-up; after that this is a plain read.
  static const ReportTexts texts = MakeTexts();
  return texts;
}

OsVersion preparedVersion;

// What one line of RTE.TXT gives, and the result of the lookup.
struct ErrorText {
  FixedText<kDescriptionCapacity> Description;
  // 'X' matches no reason case, so the "any other letter" row is shown.
  char ReasonLetter = 'X';
};

// RTE.TXT read character by character through a small buffer. Code 26 ends the file as its
// physical end does; reading at the end gives code 26.
class RteReader {
 public:
  // The reader does not close `fd`; Lookup does.
  explicit RteReader(int fd) : fd_(fd) {}

  bool AtEnd() {
    int c = Peek();
    return c < 0 || c == kEndOfFileMark;
  }

  // Past the end this gives 26, so a truncated line yields 26 as its reason letter.
  char ReadChar() {
    if (AtEnd()) return kEndOfFileMark;
    return buffer_[position_++];
  }

  // Skips characters of code 32 or less, then takes up to 32 characters up to the next such
  // character as a decimal number. At the end of the file the number is 0. False when the
  // characters are not a number.
  bool ReadNumber(int32_t& value) {
    while (!AtEnd() && Peek() <= 32) ++position_;
    char token[32];
    int length = 0;
    while (length < 32 && !AtEnd() && Peek() > 32) token[length++] = buffer_[position_++];
    value = 0;
    if (length == 0) return true;
    int i = 0;
    // The limit of 2147483648 lets "-2147483648" through; "+2147483648" is rejected at the next
    // check.
    bool negative = token[0] == '-';
    if (token[0] == '-' || token[0] == '+') ++i;
    // A lone "-" or "+" is not a number.
    if (i == length) return false;
    int64_t magnitude = 0;
    for (; i < length; ++i) {
      if (token[i] < '0' || token[i] > '9') return false;
      magnitude = magnitude * 10 + (token[i] - '0');
      // Stopping here keeps a long run of digits (up to 32) from overflowing the 64-bit value.
      if (magnitude > int64_t{2147483648}) return false;
    }
    if (!negative && magnitude > int64_t{2147483647}) return false;
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
  }

  // Up to `count` characters, fewer when the line or the file ends first.
  template <size_t Capacity>
  void ReadText(FixedText<Capacity>& text, int32_t count) {
    // Stops before CR or LF, so when the German half ends the line, the English half stays empty.
    for (int32_t i = 0; i < count && !AtEnd(); ++i) {
      int c = Peek();
      if (c == '\r' || c == '\n') break;
      text.Add(buffer_[position_++]);
    }
  }

  // Up to and including the line end (CR LF; a lone CR or LF ends a line as well).
  void SkipLine() {
    while (!AtEnd()) {
      char c = buffer_[position_++];
      if (c == '\n') return;
      if (c == '\r') {
        if (!AtEnd() && Peek() == '\n') ++position_;
        return;
      }
    }
  }

 private:
  // Refills the buffer once it is used up; a read of 0 or less counts as the end.
  int Peek() {
    if (position_ >= length_) {
      length_ = SafeRead(fd_, buffer_, sizeof buffer_);
      position_ = 0;
      if (length_ <= 0) {
        length_ = 0;
        return -1;
      }
    }
    // Taken as unsigned, so a byte of 128 or more is not mistaken for the negative end value.
    return static_cast<unsigned char>(buffer_[position_]);
  }

  int fd_;
  char buffer_[512];
  int32_t length_ = 0;
  int32_t position_ = 0;
};

// Until a line is read, the result is "." with reason 'X'. If no line matches, the loop runs to
// the end and the last line read gives the result.
void Lookup(int16_t exitCode, ErrorText& result) {
  result = ErrorText();
  result.Description.Add('.');
  FixedText<kPathCapacity> name;
  name.Add(ProgramInfo.ProgramDir);
  name.Add("RTE.TXT");
  const char* path = name.CString();
  // A read-only RTE.TXT counts as missing; one installed for all users can still be read.
  if (name.Cut() || !SafeFileUsable(path, false)) return;
  int fd = SafeOpenRead(path);
  if (fd < 0) return;

  RteReader reader(fd);
  FixedText<kLineTextLength> german;
  FixedText<kLineTextLength> english;
  char letter = 'X';
  bool lineRead = false;
  bool invalid = false;
  while (!reader.AtEnd()) {
    int32_t number = 0;
    if (!reader.ReadNumber(number)) {
      invalid = true;
      break;
    }
    // A line reads: number, one separator, reason letter, one separator, 45 German characters, 45
    // English characters. For example, "200 B ..." gives 200 and 'B'.
    reader.ReadChar();
    letter = reader.ReadChar();
    reader.ReadChar();
    german = FixedText<kLineTextLength>();
    english = FixedText<kLineTextLength>();
    reader.ReadText(german, kLineTextLength);
    reader.ReadText(english, kLineTextLength);
    reader.SkipLine();
    lineRead = true;
    // The low 8 bits against the whole code: a code above 255 matches no line.
    if ((number & 255) == exitCode) break;
  }
  // The reader owns no descriptor, so it is closed here on every path that opened it.
  SafeClose(fd);
  // A file without a line is taken as a missing one.
  if (invalid || !lineRead) return;

  // Trailing blanks of each half are dropped before the halves are joined with "." into the
  // "German.English" form row 7 splits.
  size_t germanLength = german.Size();
  while (germanLength > 0 && german[germanLength - 1] == ' ') --germanLength;
  size_t englishLength = english.Size();
  while (englishLength > 0 && english[englishLength - 1] == ' ') --englishLength;
  result.Description = FixedText<kDescriptionCapacity>();
  result.Description.Add(german.View().substr(0, germanLength));
  result.Description.Add('.');
  result.Description.Add(english.View().substr(0, englishLength));
  result.ReasonLetter = letter;
}

struct BoxInput {
  std::string_view Description;
  char ReasonLetter;
  int16_t ExitCode;
  std::string_view AddressText;
  OsVersion Version;
  std::string_view Title;
};

using Row = FixedText<kRowCapacity>;

const std::string& ReasonRow(const ReportTexts& texts, char letter) {
  switch (letter) {
    case 'B':
      return texts.Reason[0];
    case 'T':
      return texts.Reason[1];
    case 'H':
      return texts.Reason[2];
    case 'N':
      return texts.Reason[3];
    default:
      return texts.Reason[4];
  }
}

void BuildRow(int number, const BoxInput& input, Row& row) {
  const ReportTexts& texts = Texts();
  row = Row();
  switch (number) {
    case 7: {
      // Blanks go in directly after the first "." (in front when there is none) up to 76.
      Row description;
      // Example: "Fehler.Error" (12 characters) gets 64 blanks after the dot, giving "Fehler." +
      // 64 blanks + "Error", 76 in all.
      description.Add(input.Description);
      if (description.Size() < kDescriptionWidth) {
        size_t at = input.Description.find('.');
        at = at == std::string_view::npos ? 0 : at + 1;
        description.Insert(at, ' ', kDescriptionWidth - description.Size());
      }
      row.Add(texts.DescriptionLeft);
      row.Add(description.View());
      row.Add(texts.DescriptionRight);
      break;
    }
    case 10:
      row.Add(ReasonRow(texts, input.ReasonLetter));
      break;
    case 19:
      row.Add(texts.ExitCodeLeft);
      row.AddNumber(input.ExitCode, 3);
      row.Add(texts.ExitCodeRight);
      break;
    case 20:
      row.Add(texts.AddressLeft);
      row.Add(input.AddressText);
      row.Add(texts.AddressRight);
      break;
    case 21: {
      FixedText<16> version;
      version.AddNumber(input.Version.Major, 0);
      version.Add('.');
      version.AddNumber(input.Version.Minor, 0);
      row.Add(texts.VersionLeft);
      // Right-aligns the version in 5 columns: "6.1" gets 2 blanks in front.
      row.Repeat(' ', 5 - static_cast<int>(version.Size()));
      row.Add(version.View());
      row.Add(texts.VersionRight);
      break;
    }
    case 22: {
      // A blank in front at an even length, behind at an odd one: an odd remainder goes in front.
      Row title;
      title.Add(input.Title.substr(0, kDescriptionCapacity));
      // From length 5, blanks go alternately behind (odd) and in front (even) until 61, giving 28
      // in front and 28 behind. From length 4 it gives 29 in front and 28 behind.
      while (title.Size() < kTitleWidth) {
        if (title.Size() % 2 == 0) {
          title.Insert(0, ' ', 1);
        } else {
          title.Add(' ');
        }
      }
      row.Add(texts.TitleLeft);
      row.Add(title.View());
      row.Add(texts.TitleRight);
      break;
    }
    default:
      row.Add(texts.Row[number]);
      break;
  }
}

// Most significant nibble first: 0x1A2B gives the digits for 1, 10, 2 and 11. Segment, ":" and
// offset together fill the 9 characters exactly.
void AddHexWord(FixedText<9>& text, uint16_t value) {
  text.Add(HexDigit(static_cast<uint8_t>(value / 4096)));
  text.Add(HexDigit(static_cast<uint8_t>((value % 4096) / 256)));
  text.Add(HexDigit(static_cast<uint8_t>((value % 256) / 16)));
  text.Add(HexDigit(static_cast<uint8_t>(value % 16)));
}

}  // namespace

// The lookup's fixed-capacity text copied into a string, for use outside the report.
RunTimeErrorText LookupRunTimeError(int16_t exitCode) {
  ErrorText found;
  Lookup(exitCode, found);
  RunTimeErrorText result;
  result.Description = std::string(found.Description.View());
  result.ReasonLetter = found.ReasonLetter;
  return result;
}

// `rows[0]` to `rows[22]` receive box rows 1 to 23, the same rows FatalErrorReport writes, built
// from the given values.
void BuildReportBox(const BoxValues& values, std::string rows[23]) {
  BoxInput input{values.Description,
                 values.ReasonLetter,
                 values.ExitCode,
                 values.AddressText,
                 OsVersion{values.OsMajor, values.OsMinor},
                 values.Title};
  Row row;
  for (int number = 1; number <= kBoxRows; ++number) {
    BuildRow(number, input, row);
    rows[number - 1] = std::string(row.View());
  }
}

// Calling Texts here constructs the static texts now, so the report later only reads them.
void PrepareFatalErrorReport() {
  Texts();
  preparedVersion = CurrentOsVersion();
}

void FatalErrorReport() {
  // Reinstating the saved handler first means an exit during the report does not run the report
  // again.
  SetExitHandler(SavedExitHandler);
  const int16_t exitCode = static_cast<int16_t>(ExitCode());
  // A zero exit code is a normal end: no box and no log entry.
  if (exitCode == 0) return;

  Console& console = TheConsole();
  console.ClearScreen();
  const ErrorAddress address = CurrentErrorAddress();
  FixedText<9> addressText;
  AddHexWord(addressText, address.Segment);
  addressText.Add(':');
  AddHexWord(addressText, address.Offset);

  // The description stays empty until row 7 looks it up, so rows 1 to 6 are already on screen
  // before RTE.TXT is read.
  BoxInput input{std::string_view(),
                 'X',
                 exitCode,
                 addressText.View(),
                 InCrashSignal() ? preparedVersion : CurrentOsVersion(),
                 ProgramInfo.Title};
  Row row;
  ErrorText found;
  for (int number = 1; number <= kBoxRows; ++number) {
    if (number == 7) {
      Lookup(exitCode, found);
      input.Description = found.Description.View();
      input.ReasonLetter = found.ReasonLetter;
    }
    BuildRow(number, input, row);
    console.Write(row.View());
  }

  CloseRegisteredFiles();

  Lookup(exitCode, found);
  FixedText<16> addressEntry;
  addressEntry.Add("Adr = ");
  addressEntry.Add(addressText.View());
  WriteLogEntryText('!', found.Description.View(), addressEntry.View(), std::string_view());
  SetErrorAddress(ErrorAddress{});
}

// The texts and version are prepared before the signals are installed, so a crash after this finds
// them ready.
void InstallCrashHandlers() {
  PrepareFatalErrorReport();
  InstallCrashSignals();
}
