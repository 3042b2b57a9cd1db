/*
 * Tests the bilingual fatal-error report. BuildReportBox fills 23 rows of 80 code-page-437
 * characters from a BoxValues record. LookupRunTimeError reads RTE.TXT from ProgramInfo.ProgramDir
 * to find the description and reason letter for an exit code. The box tests convert rows to UTF-8
 * and compare whole rows, covering the split description, the centred title, the number fields and
 * the reason row picked by letter. The lookup tests write their own RTE.TXT into a temporary
 * directory and restore ProgramInfo afterwards. The last test reads the data file kept with the
 * sources.
 */
#include "diag/fatal_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "diag/program_info.h"
#include "platform/cp437.h"
#include "support/test_support.h"

namespace {

// Builds the box and returns its rows as UTF-8 so tests can compare them with readable strings.
// Index i holds row i + 1, so [6] is row 7 and [21] is row 22.
std::vector<std::string> BoxUtf8(const BoxValues& values) {
  std::string rows[23];
  BuildReportBox(values, rows);
  std::vector<std::string> utf8;
  for (const std::string& row : rows) utf8.push_back(Utf8FromCp437(row));
  return utf8;
}

std::string Blanks(size_t count) { return std::string(count, ' '); }

// The description holds German and English parted by the first period. Each test starts from these
// values and changes one field.
BoxValues SampleValues() {
  BoxValues values;
  values.Description = "Division durch Null.Division by zero";
  values.ReasonLetter = 'B';
  values.ExitCode = 200;
  values.AddressText = "0000:2D2D";
  values.OsMajor = 6;
  values.OsMinor = 22;
  values.Title = "Zok";
  return values;
}

TEST(ReportBox, WholeBoxToTheCharacter) {
  const std::vector<std::string> expected = {
      "╒══╡ DEUTSCH ╞═════════════════════════╤══════════════════════════╡ ENGLISH ╞══╕",
      "│ Leider muß ich Ihnen mitteilen, daß  │ I'm sorry to have to tell you that an │",
      "│ in dieser Anwendung ein unbehebbarer │ unrecoverable error has occurred in   │",
      "│ Fehler aufgetreten ist.              │ this application.                     │",
      "├──────────────────────────────────────┴───────────────────────────────────────┤",
      "│ Fehlerbeschreibung:                                    Description of error: │",
      "│ Division durch Null.                                        Division by zero │",
      "│                                                                              │",
      "│ Wahrscheinliche Ursache:                                    Probable reason: │",
      "│ Vermutlich ein Programmfehler. Mea culpa!       Most likely a bug. My fault! │",
      "├──────────────────────────────────────┬───────────────────────────────────────┤",
      "│ Wenn Sie das Problem nicht selbst    │ If you are unable to resolve the      │",
      "│ lösen können und an der Behebung des │ problem and are interested to see     │",
      "│ Fehlers interessiert sind, so senden │ this bug corrected, please send me    │",
      "│ Sie mir bitte untenstehende Daten    │ the following informations together   │",
      "│ zusammen mit einer möglichst genauen │ with a thorough description of the    │",
      "│ Beschreibung der Umstände. Danke!    │ circumstances. Thank you!             │",
      "╞══════════════════════════════════════╧═══════════════════════════════════════╡",
      "│ Fehlernummer                        200                            Exit code │",
      "│ Fehleradresse                   [0000:2D2D]                    Error address │",
      "│ DOS-Version                         6.22                         DOS version │",
      "│ Programm                             Zok                             Program │",
      "╘══════════════════════════════════════════════════════════════════════════════╛",
  };
  std::string rows[23];
  BuildReportBox(SampleValues(), rows);
  for (int i = 0; i < 23; ++i) {
    // Each row is 80 bytes in code page 437, while its UTF-8 form is longer because each box
    // character takes three bytes.
    EXPECT_EQ(rows[i].size(), 80u) << "row " << i + 1;
    EXPECT_EQ(Utf8FromCp437(rows[i]), expected[i]) << "row " << i + 1;
  }
  // The middle border and its joins stand in column 40.
  for (int row : {1, 2, 3, 4, 5, 11, 12, 17, 18}) {
    EXPECT_NE(static_cast<unsigned char>(rows[row - 1][39]), ' ') << "row " << row;
    // 0xB3 and above is the box-drawing range of code page 437, so any border or join character
    // there passes.
    EXPECT_GE(static_cast<unsigned char>(rows[row - 1][39]), 0xB3) << "row " << row;
  }
}

TEST(ReportBox, DescriptionWidenedAfterItsFirstPeriod) {
  struct Case {
    std::string Description;
    std::string Row;
  };
  const std::string longText(90, 'x');
  // Row 7 holds 76 characters between the two borders. Text up to and including the first period
  // goes left, the rest goes right, and blanks fill the gap: for Abc.Def that is 4 + 69 + 3 = 76.
  // With no period the whole text goes right after 66 blanks (66 + 10 = 76), and a lone period
  // leaves 75 blanks. Text of 76 or more gets no blanks.
  const Case kCases[] = {
      {"Abc.Def", "│ Abc." + Blanks(69) + "Def │"},
      {"A.b.Def", "│ A." + Blanks(69) + "b.Def │"},
      {"Kein Punkt", "│ " + Blanks(66) + "Kein Punkt │"},
      {".", "│ ." + Blanks(75) + " │"},
      {std::string(76, 'y'), "│ " + std::string(76, 'y') + " │"},
      // Not cut: the row grows beyond 80 characters and wraps on the console.
      {longText, "│ " + longText + " │"},
  };
  for (const Case& c : kCases) {
    BoxValues values = SampleValues();
    values.Description = c.Description;
    EXPECT_EQ(BoxUtf8(values)[6], c.Row) << c.Description;
  }
}

TEST(ReportBox, TitleCentredWithTheOddBlankInFront) {
  struct Case {
    std::string Title;
    size_t Before;
    size_t After;
  };
  // The title is centred in the 61 columns between Programm and Program, with an odd spare blank
  // put in front. Empty gives 31 + 30, "T" gives 30 + 1 + 30, and ten characters give 26 + 10 +
  // 25. Sixty characters leave one blank in front, and from 61 on no blanks are added.
  const Case kCases[] = {
      {"", 31, 30},
      {"T", 30, 30},
      {"Zehn Zeich", 26, 25},
      {"Elf Zeichen", 25, 25},
      {std::string(60, 'z'), 1, 0},
      {std::string(61, 'z'), 0, 0},
      {std::string(70, 'z'), 0, 0},
  };
  for (const Case& c : kCases) {
    BoxValues values = SampleValues();
    values.Title = c.Title;
    EXPECT_EQ(BoxUtf8(values)[21],
              "│ Programm" + Blanks(c.Before) + c.Title + Blanks(c.After) + "Program │")
        << "title of " << c.Title.size();
  }
}

TEST(ReportBox, NumberFields) {
  struct Case {
    int16_t ExitCode;
    uint8_t Major;
    uint8_t Minor;
    std::string Code;
    std::string Version;
  };
  // The exit code is right-aligned in 3 columns after 24 blanks, so 7 becomes two blanks and 7.
  // The version is major.minor right-aligned in 5 columns, with the minor part unpadded, so 5.0
  // becomes two blanks and 5.0. Wider values are not cut and the row grows past 80.
  const Case kCases[] = {
      {7, 6, 22, "  7", " 6.22"},          {42, 5, 0, " 42", "  5.0"},
      {200, 10, 15, "200", "10.15"},       {-1, 0, 0, " -1", "  0.0"},
      {1234, 255, 255, "1234", "255.255"},  // too wide for the fields: the rows grow
  };
  for (const Case& c : kCases) {
    BoxValues values = SampleValues();
    values.ExitCode = c.ExitCode;
    values.OsMajor = c.Major;
    values.OsMinor = c.Minor;
    std::vector<std::string> box = BoxUtf8(values);
    EXPECT_EQ(box[18], "│ Fehlernummer" + Blanks(24) + c.Code + Blanks(28) + "Exit code │");
    EXPECT_EQ(box[20], "│ DOS-Version" + Blanks(24) + c.Version + Blanks(25) + "DOS version │");
  }
}

TEST(ReportBox, ReasonRowByLetter) {
  const std::string kOther =
      "│ Ist mir schleierhaft!                       I don't have the slightest idea! │";
  struct Case {
    char Letter;
    std::string Row;
  };
  // Only the exact letters B, T, H and N pick their own rows. Any other value, lowercase b and 26
  // included, gives the same fallback row.
  const Case kCases[] = {
      {'B', "│ Vermutlich ein Programmfehler. Mea culpa!       Most likely a bug. My fault! │"},
      {'T', "│ Hätte ich abfangen müssen!          Should have been trapped by the program! │"},
      {'H', "│ Problem mit der Hardware!              Something's wrong with your hardware! │"},
      {'N', "│ Problem mit dem Netzwerk!               Something's wrong with your network! │"},
      {'X', kOther},
      {'b', kOther},  // letters are compared case-sensitively
      {26, kOther},
  };
  for (const Case& c : kCases) {
    BoxValues values = SampleValues();
    values.ReasonLetter = c.Letter;
    EXPECT_EQ(BoxUtf8(values)[9], c.Row) << static_cast<int>(c.Letter);
  }
}

class LookupTest : public ::testing::Test {
 protected:
  // Points ProgramDir, with its trailing slash, at a fresh temporary directory so the lookup reads
  // the RTE.TXT written there. The saved record goes back in TearDown.
  void SetUp() override {
    saved_ = ProgramInfo;
    ProgramInfo.ProgramDir = dir_.Path() + "/";
  }
  void TearDown() override { ProgramInfo = saved_; }

  void WriteRte(const std::string& contents) {
    WriteBytes(dir_ / "RTE.TXT", Bytes(contents.begin(), contents.end()));
  }

  // One line as RTE.TXT holds it: the German text fills its 45 columns.
  static std::string Line(const std::string& number, char letter, const std::string& german,
                          const std::string& english) {
    // Pads but never cuts the German text. For example, Line("1", 'T', "Eins", "One") gives "1 T
    // Eins", then 41 blanks, then "One" and CR LF.
    std::string padded = german;
    padded.resize(std::max<size_t>(45, german.size()), ' ');
    return number + " " + letter + " " + padded + english + "\r\n";
  }

  TempDir dir_;
  ProgramInfoRecord saved_;
};

TEST_F(LookupTest, LineFormatAndItsQuirks) {
  const std::string two = Line("200", 'B', "Zweihundert", "Two hundred") +
                          Line("200", 'H', "Doppelt", "Twice") + Line("1", 'T', "Eins", "One");
  struct Case {
    std::string Name;
    std::string Contents;
    int16_t Code;
    std::string Description;
    char Letter;
  };
  // Line numbers are taken modulo 256, so 456 matches code 200 while code 456 matches nothing.
  // When nothing matches, the last line read answers, and an empty or blank last line gives "."
  // with letter 26. Byte 26 ends the file, even inside a text. An unreadable number stops the scan
  // with "." and X. The German text ends at column 45 unless it is longer, trailing blanks are
  // dropped, the English text is cut to 45, and a lone LF also ends a line.
  const Case kCases[] = {
      {"first match wins", two, 200, "Zweihundert.Two hundred", 'B'},
      {"later line", two, 1, "Eins.One", 'T'},
      {"number modulo 256", Line("456", 'H', "Vier", "Four") + Line("7", 'T', "S", "S"), 200,
       "Vier.Four", 'H'},
      {"code above 255 matches nothing", Line("200", 'B', "A", "B") + Line("7", 'T', "C", "D"), 456,
       "C.D", 'T'},
      {"unlisted: the last line answers", two, 99, "Eins.One", 'T'},
      {"unlisted with an empty line after the last", two + "\r\n", 99, ".", 26},
      {"unlisted with a blank after the last", two + " ", 99, ".", 26},
      {"unlisted, last line without line end", Line("5", 'N', "Netz", "Net").substr(0, 52), 99,
       "Netz.Net", 'N'},
      {"code 26 ends the file", Line("5", 'N', "Netz", "Net") + "\x1a" + Line("6", 'B', "X", "Y"),
       6, "Netz.Net", 'N'},
      {"code 26 inside a text", "5 N Ne\x1atz\r\n", 5, "Ne.", 'N'},
      {"empty lines between entries",
       "\r\n\r\n" + Line("3", 'H', "Drei", "Three") + "\r\n" + Line("4", 'N', "Vier", "Four"), 4,
       "Vier.Four", 'N'},
      {"invalid number ends the scan",
       Line("3", 'H', "Drei", "Three") + Line("x4", 'N', "V", "F") + Line("4", 'N', "Vier", "Four"),
       4, ".", 'X'},
      {"short line", "9 B Kurz\r\n", 9, "Kurz.", 'B'},
      {"German text of more than 45", "9 B " + std::string(45, 'g') + "englisch   \r\n", 9,
       std::string(45, 'g') + ".englisch", 'B'},
      {"English text cut at 45", Line("9", 'B', "D", std::string(50, 'e')), 9,
       "D." + std::string(45, 'e'), 'B'},
      {"lone LF line ends", "1 B Eins\n2 T Zwei", 2, "Zwei.", 'T'},
      {"empty file", "", 200, ".", 'X'},
      {"only code 26", "\x1a", 200, ".", 'X'},
  };
  // WriteRte replaces the file each time, so each case reads only its own contents.
  for (const Case& c : kCases) {
    WriteRte(c.Contents);
    RunTimeErrorText found = LookupRunTimeError(c.Code);
    EXPECT_EQ(found.Description, c.Description) << c.Name;
    EXPECT_EQ(found.ReasonLetter, c.Letter) << c.Name;
  }
}

TEST_F(LookupTest, MissingOrReadOnlyFileGivesPeriodAndX) {
  // No RTE.TXT exists yet, so the lookup falls back to a lone period and letter X.
  RunTimeErrorText missing = LookupRunTimeError(200);
  EXPECT_EQ(missing.Description, ".");
  EXPECT_EQ(missing.ReasonLetter, 'X');

  // The same file reads fine before the mode change, so the later "." and X come only from the
  // file being read-only.
  WriteRte(Line("200", 'B', "Null", "Zero"));
  EXPECT_EQ(LookupRunTimeError(200).Description, "Null.Zero");
  // Read-only by its mode bits, which holds when the tests run as root too.
  chmod((dir_ / "RTE.TXT").c_str(), 0444);
  RunTimeErrorText readOnly = LookupRunTimeError(200);
  EXPECT_EQ(readOnly.Description, ".");
  EXPECT_EQ(readOnly.ReasonLetter, 'X');
}

TEST_F(LookupTest, SuppliedFileDescribesEveryNumberRaised) {
  ProgramInfo.ProgramDir = std::string(ZOK_SOURCE_DIR) + "/data/";
  struct Case {
    int16_t Code;
    std::string Description;
    char Letter;
  };
  const Case kCases[] = {
      {200, "Division durch Null.Division by zero", 'B'},
      {202, "Stapelüberlauf.Stack overflow", 'B'},
      {203, "Nicht genügend Arbeitsspeicher.Heap overflow", 'T'},
      {204, "Ungültige Zeigeroperation.Invalid pointer operation", 'B'},
      {205, "Gleitkommaüberlauf.Floating point overflow", 'B'},
      {207, "Ungültige Gleitkommaoperation.Invalid floating point operation", 'B'},
      {211, "Aufruf einer abstrakten Methode.Call to abstract method", 'B'},
      {216, "Allgemeine Schutzverletzung.General protection fault", 'B'},
      {217, "Unbehandelte Ausnahme.Unhandled exception", 'B'},
      {255, "Programmabbruch durch Strg-C.Program aborted by Ctrl-C", 'X'},
      {1, "Unbekannter Laufzeitfehler.Unknown run-time error", 'X'},
  };
  for (const Case& c : kCases) {
    RunTimeErrorText found = LookupRunTimeError(c.Code);
    // Descriptions come back in code page 437 and are converted to UTF-8 before being compared
    // with the umlauts here.
    EXPECT_EQ(Utf8FromCp437(found.Description), c.Description) << c.Code;
    EXPECT_EQ(found.ReasonLetter, c.Letter) << c.Code;
  }
  // Code page 437 with CR LF line ends throughout.
  Bytes file = ReadBytes(std::string(ZOK_SOURCE_DIR) + "/data/RTE.TXT");
  // An LF at byte 0 also fails, since no CR can come before it.
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n') {
      EXPECT_TRUE(i > 0 && file[i - 1] == '\r') << "byte " << i;
    }
  }
}

}  // namespace
