// /CSV end to end: standard output holds the table alone, standard error the usual report; the
// table read back by an RFC 4180 parser written here and by Python's csv module; /G's root key in
// the table and in the file agree.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "e2e/e2e_util.h"

namespace {

const std::string kHeader =
    "file,status,message,channels,bits,rate,measured_hz,midi,note,cents,new_rate,written";

struct SplitRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs `binary` in `cwd` with standard output and error into files of their own.
SplitRun RunSplit(const std::string& binary, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& scratch) {
  const std::string outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  SplitRun run;
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  const Bytes out = ReadBytes(outPath);
  const Bytes err = ReadBytes(errPath);
  run.Out.assign(out.begin(), out.end());
  run.Err.assign(err.begin(), err.end());
  return run;
}

using Table = std::vector<std::vector<std::string>>;

// RFC 4180: fields separated by commas, records by CRLF or LF; a quoted field may hold commas,
// line breaks and doubled quotes. False for text that is not such a table (a quote inside an
// unquoted field, text behind a closing quote, an unclosed quote).
bool ParseCsv(const std::string& text, Table& table) {
  table.clear();
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  bool quoted = false;
  bool atFieldStart = true;
  while (i < text.size()) {
    const char c = text[i];
    if (atFieldStart && c == '"') {
      quoted = true;
      atFieldStart = false;
      ++i;
      for (;;) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') return false;
      continue;
    }
    atFieldStart = false;
    if (c == ',') {
      record.push_back(field);
      field.clear();
      quoted = false;
      atFieldStart = true;
      ++i;
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      record.push_back(field);
      table.push_back(record);
      record.clear();
      field.clear();
      quoted = false;
      atFieldStart = true;
      i += c == '\r' ? 2 : 1;
    } else {
      if (c == '"' || c == '\r') return false;
      field += c;
      ++i;
    }
  }
  (void)quoted;
  // The last record ends with its line break.
  return record.empty() && field.empty();
}

bool HavePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Python's csv module reads the table; each field comes back as the hex of its bytes (names that
// are no UTF-8 through surrogateescape), one record a line, fields separated by blanks.
std::string PythonReading(const std::string& csvPath, const std::string& scratch) {
  const std::string script =
      "import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape') as f:\n"
      "    for row in csv.reader(f):\n"
      "        print(' '.join(x.encode('utf-8', 'surrogateescape').hex() for x in row))\n";
  WriteBytes(scratch + "/read.py", Bytes(script.begin(), script.end()));
  const SplitRun run = RunSplit("/usr/bin/env", {"python3", scratch + "/read.py", csvPath}, "/",
                                scratch);
  return run.ExitCode == 0 ? run.Out : "python3 failed: " + run.Err;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string TableAsPythonPrints(const Table& table) {
  std::string text;
  for (const auto& record : table) {
    for (size_t k = 0; k < record.size(); ++k) {
      if (k > 0) text += ' ';
      text += Hex(record[k]);
    }
    text += "\n";
  }
  return text;
}

Bytes Tone440(int32_t rate) { return File16(rate, Tone(440.0, rate, rate / 2)); }

}  // namespace

// Names that need quoting or are not UTF-8, a refused file, a file without a tone: one row each in
// report order, the report on standard error, and both readers read the table as it was written.
TEST(CsvReport, TableOnStandardOutputOnly) {
  TempDir dir;
  TempDir scratch;
  const std::vector<std::string> names = {"a,b.wav", "c\"d\".wav", "e\nf.wav", "g\xff.wav",
                                          "h.wav", "i.wav"};
  for (size_t k = 0; k < 4; ++k) WriteBytes(dir / names[k], Tone440(22050));
  WriteBytes(dir / "h.wav", Bytes{'n', 'o', 'p', 'e'});
  WriteBytes(dir / "i.wav", File16(22050, std::vector<double>(1000, 0.0)));
  WriteBytes(dir / "sub.txt", Bytes{});

  const SplitRun run = RunSplit(ZokBinary(), {"*", "/csv"}, dir.Path(), scratch.Path());
  EXPECT_EQ(run.ExitCode, 0);
  // The report goes to standard error, whole.
  EXPECT_EQ(run.Err.rfind(kBanner + "\n Nur Analyse\n", 0), 0u) << run.Err;
  EXPECT_NE(run.Err.find("Dateien insges. =     6"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out.find("Samplestimmer"), std::string::npos);

  Table table;
  ASSERT_TRUE(ParseCsv(run.Out, table)) << run.Out;
  ASSERT_EQ(table.size(), 7u) << run.Out;
  EXPECT_EQ(run.Out.substr(0, kHeader.size() + 1), kHeader + "\n");
  for (const auto& record : table) EXPECT_EQ(record.size(), 12u);
  for (size_t k = 0; k < 4; ++k) {
    const std::vector<std::string> expected = {names[k], "ok", "", "1", "16", "22050",
                                               table[k + 1][6], "69", "A3", table[k + 1][9],
                                               "26217", "no"};
    EXPECT_EQ(table[k + 1], expected);
    // The default mode's measurement, not folded to the target's octave.
    EXPECT_NEAR(std::atof(table[k + 1][6].c_str()), 440.0, 3.0);
  }
  EXPECT_EQ(table[5], (std::vector<std::string>{"h.wav", "failed", "Keine WAV-Datei", "", "",
                                                "", "", "", "", "", "", "no"}));
  EXPECT_EQ(table[6], (std::vector<std::string>{"i.wav", "failed", "Kein Ton gefunden.", "1",
                                                "16", "22050", "", "", "", "", "", "no"}));

  if (!HavePython()) GTEST_SKIP() << "python3 is not installed: its csv module is not asked";
  WriteBytes(scratch / "table.csv", Bytes(run.Out.begin(), run.Out.end()));
  EXPECT_EQ(PythonReading(scratch / "table.csv", scratch.Path()), TableAsPythonPrints(table));
}

// /G: the row's note and cents are the pitch written into the file; /W's rate and shift mode.
TEST(CsvReport, RowsOfRootKeyRetuneAndShift) {
  TempDir dir;
  TempDir scratch;
  const double f = 440.0 * std::pow(2.0, (65 - 0.1 - 69) / 12);  // 10 cents below F3
  WriteBytes(dir / "f.wav", Tone440(22050));
  WriteBytes(dir / "f.wav", File16(22050, Tone(f, 22050, 11025)));
  SplitRun run = RunSplit(ZokBinary(), {"f.wav", "/g", "/csv"}, dir.Path(), scratch.Path());
  Table table;
  ASSERT_TRUE(ParseCsv(run.Out, table)) << run.Out;
  ASSERT_EQ(table.size(), 2u);
  const std::vector<std::string>& row = table[1];
  EXPECT_EQ(row[7], "65");
  EXPECT_EQ(row[8], "F3");
  EXPECT_EQ(row[9], "-10.0");
  EXPECT_EQ(row[11], "yes");
  const Bytes after = ReadBytes(dir / "f.wav");
  const size_t body = after.size() - 36;
  const double written = U32At(after, body + 12) + U32At(after, body + 16) / 4294967296.0;
  EXPECT_NEAR(std::atoi(row[7].c_str()) + std::atof(row[9].c_str()) / 100.0, written, 0.0006);
  EXPECT_EQ(U32At(after, body + 12), 64u);

  // /W writes the proposed rate; shift mode measures nothing.
  WriteBytes(dir / "w.wav", Tone440(22050));
  run = RunSplit(ZokBinary(), {"w.wav", "/w", "/p", "/csv"}, dir.Path(), scratch.Path());
  ASSERT_TRUE(ParseCsv(run.Out, table)) << run.Out;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1][6], "440.00");
  EXPECT_EQ(table[1][10], "26222");
  EXPECT_EQ(table[1][11], "yes");
  run = RunSplit(ZokBinary(), {"w.wav", "/s:+1", "/csv"}, dir.Path(), scratch.Path());
  ASSERT_TRUE(ParseCsv(run.Out, table)) << run.Out;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1], (std::vector<std::string>{"w.wav", "ok", "", "1", "16", "26222", "", "",
                                                "", "", "27781", "yes"}));
}

// Exit codes stay; an invalid switch ends the run before the table starts.
TEST(CsvReport, ExitCodesAndNoMatches) {
  TempDir dir;
  TempDir scratch;
  SplitRun run = RunSplit(ZokBinary(), {"none*", "/CSV"}, dir.Path(), scratch.Path());
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, kHeader + "\n");
  EXPECT_NE(run.Err.find("Keine passenden Dateien."), std::string::npos);
  run = RunSplit(ZokBinary(), {"none*", "/csv", "/tf:0"}, dir.Path(), scratch.Path());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find(" Ungültiger Parameter: 0"), std::string::npos) << run.Err;
}
