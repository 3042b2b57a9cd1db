/*
 * Reads the switches from Parameters, the command-line words after the program name in code page
 * 437, and stores them in RunOptions and in the note table's target record, echoing each mode on
 * the console. EvaluateCommandLine sets the order: usage, help or version end the run first, then
 * the flags, the shift mode and the target, where /TF overrides /TN. A malformed value stops the
 * program with exit code 1.
 */
#include "run/switches.h"

#include "diag/exit_program.h"
#include "diag/program_info.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "run/note_table.h"
#include "run/run_options.h"
#include "text/text_helpers.h"

std::vector<std::string> Parameters;
// Kept in the original bytes of the first argument, unlike its code-page copy in Parameters.
std::string PatternArgument;

namespace {

const char* const kUsage[6] = {
    "  Aufruf: ZOK <Datei(en)[.WAV]> [Optionen]",
    "  Optionen: <keine Option> ... nur Analyse",
    "            /w ............... Analyse und Schreiben der Änderungen",
    "            /tf:<nnn> ........ Zielfrequenz (Hz); Standard: 261.6 = C3",
    "            /tn:<[v]N> ....... Zielnote; v = Vorzeichen, N = Note",
    "            /s:[+|-]n ........ n Halbtöne höher/tiefer stimmen (ohne Analyse)",
};

const char kPreciseUsage[] =
    "            /p ............... präzise Analyse (genauere Tonhöhe)";
const char kAllFormatsUsage[] =
    "            /a ............... alle WAV-Formate (mehrkanalig, 24/32 Bit, Float)";
const char kRootKeyUsage[] =
    "            /g ............... Grundton messen, in den smpl-Chunk schreiben";
const char kCsvUsage[] =
    "            /csv ............. Tabelle (CSV) auf stdout, Meldungen auf stderr";
const char kNoteConventionUsage[] =
    "            Noten: C3 = MIDI 60 = 261.6 Hz, H = B, Kreuz mit #";

void WriteLine(const std::string& text) {
  TheConsole().Write(text);
  TheConsole().EndLine();
}

// Never returns: prints the message with the offending value and ends the program with exit code
// 1.
[[noreturn]] void InvalidParameter(const char* message, const std::string& value) {
  WriteLine(Cp(message) + value);
  ExitProgram(1);
}

void PrintTarget(float frequency) {
  TheConsole().Write(Cp(" Zielfrequenz = ") + FormatNumber(frequency, 9, 4) + " Hz");
}

// Shift mode: /S with a value.
void EvaluateShift() {
  RunOptions.ShiftText = SwitchValue("/S");
  if (RunOptions.ShiftText.empty()) return;
  RunOptions.ShiftMode = true;
  WriteLine(Cp(" Stimmungs-Modus"));
  int32_t value = 0;
  // A returned position of 0 means the text parsed; any other value marks where it failed.
  RunOptions.ParseErrorPos = ParseInteger(RunOptions.ShiftText, value);
  // A count outside 16 bits is refused rather than cut to its low 16 bits, which would shift by
  // another number of semitones than the one typed.
  if (RunOptions.ParseErrorPos == 0 && (value < -32768 || value > 32767)) {
    // 1 marks the out-of-range count as a parse error, so that the single check below refuses it.
    RunOptions.ParseErrorPos = 1;
  }
  if (RunOptions.ParseErrorPos != 0) {
    InvalidParameter(" Ungültiger Parameter: ", RunOptions.ShiftText);
  }
  RunOptions.SemitoneShift = static_cast<int16_t>(value);
}

// /TF; true when it was given (then /TN is not looked at).
bool EvaluateTargetFrequency() {
  RunOptions.TargetText = SwitchValue("/TF");
  if (RunOptions.TargetText.empty()) return false;
  long double value = 0;
  int errorPos = ParseReal(RunOptions.TargetText, value);
  RunOptions.TargetValue = static_cast<float>(value);
  // Accepts 0 < value <= 45000; the negated comparison also refuses a NaN.
  if (errorPos != 0 || !(RunOptions.TargetValue > 0.0f) || RunOptions.TargetValue > 45000.0f) {
    InvalidParameter(" Ungültiger Parameter: ", RunOptions.TargetText);
  }
  PrintTarget(RunOptions.TargetValue);
  TheConsole().EndLine();
  TargetFrequency = RunOptions.TargetValue;
  return true;
}

void EvaluateTargetNote() {
  RunOptions.TargetText = SwitchValue("/TN");
  UpperCase(RunOptions.TargetText);
  const std::string& text = RunOptions.TargetText;
  size_t length = text.size();
  if (length == 0) return;
  // The two-letter form takes '#' for sharp or 'B' for flat before the letter; the text was
  // uppercased, so "bh" is accepted as well.
  if (length > 2 || (length == 2 && text[0] != '#' && text[0] != 'B')) {
    InvalidParameter(" Ungültiger Parameter: ", text);
  }
  char letter = length == 1 ? text[0] : text[1];
  int index = 0;
  // Indices of the natural notes in the table, C at 3 through H at 14.
  switch (letter) {
    case 'C': index = 3; break;
    case 'D': index = 5; break;
    case 'E': index = 7; break;
    case 'F': index = 8; break;
    case 'G': index = 10; break;
    case 'A': index = 12; break;
    case 'H': index = 14; break;
    default: InvalidParameter(" Invalid parameter: ", text);
  }
  // Sharp moves one record up, flat one down: #H reaches record 15, C at 523.3 Hz, and BC record
  // 2, H at 246.9 Hz.
  if (length == 2) index += text[0] == '#' ? 1 : -1;
  RunOptions.NoteLetter = letter;
  RunOptions.NoteIndex = static_cast<uint8_t>(index);
  TargetFrequency = NoteTable[index].Frequency;
  PrintTarget(TargetFrequency);
  // The note is echoed accidental first, as it is typed.
  const char echo[2] = {NoteTable[index].Name[1], NoteTable[index].Name[0]};
  TheConsole().Write(" = " + std::string(echo, 2));
  TheConsole().EndLine();
}

}  // namespace

// Matches a whole parameter, ignoring case: /w counts for /W, but /W:1 does not.
bool SwitchPresent(const std::string& name) {
  for (const std::string& parameter : Parameters) {
    std::string upper = parameter;
    UpperCase(upper);
    if (upper == name) return true;
  }
  return false;
}

// Scans argv itself because it runs before Parameters is filled.
bool CsvSwitchGiven(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string upper = Cp437FromUtf8(argv[i]);
    UpperCase(upper);
    if (upper == "/CSV") return true;
  }
  return false;
}

std::string SwitchValue(const std::string& name) {
  std::string result;
  for (const std::string& parameter : Parameters) {
    std::string upper = parameter;
    UpperCase(upper);
    // Only words of at least three characters starting with '/' are candidates; each later match
    // that has a colon replaces the value, so the last one wins, and a match without a colon keeps
    // the earlier value.
    if (upper.size() < 3 || upper[0] != '/' || !StartsWith(name, upper)) continue;
    size_t colon = upper.find(':');
    if (colon != std::string::npos) result = CutText(upper.substr(colon + 1));
  }
  return result;
}

void PrintBanner() {
  WriteLine(ProgramInfo.Title + " " + Cp(kSubtitle) + " ");
}

void PrintUsage() {
  for (const char* line : kUsage) WriteLine(Cp(line));
}

void EvaluateCommandLine() {
  if (Parameters.empty()) {
    PrintUsage();
    ExitProgram(0);
  }
  // The usual Linux words for help and version, only as the first parameter and exactly as
  // written; any other first parameter is the pattern. The banner already stands above.
  if (Parameters[0] == "--help" || Parameters[0] == "-h") {
    PrintUsage();
    // The precise mode is an addition: the six lines above stay as they always were.
    WriteLine(Cp(kPreciseUsage));
    WriteLine(Cp(kAllFormatsUsage));
    WriteLine(Cp(kRootKeyUsage));
    WriteLine(Cp(kCsvUsage));
    WriteLine(Cp(kNoteConventionUsage));
    ExitProgram(0);
  }
  // Only the banner, already printed, is shown.
  if (Parameters[0] == "--version") ExitProgram(0);
  RunOptions.WriteChanges = SwitchPresent("/W");
  RunOptions.DebugMode = SwitchPresent("/DB");
  RunOptions.PreciseMode = SwitchPresent("/P");
  RunOptions.AllFormats = SwitchPresent("/A");
  // The root key is only as good as the measurement: /G measures precisely.
  RunOptions.RootKey = SwitchPresent("/G");
  if (RunOptions.RootKey) RunOptions.PreciseMode = true;
  RunOptions.CsvReport = SwitchPresent("/CSV");
  RunOptions.ShiftMode = false;
  EvaluateShift();
  // The mode lines are printed only for analysis runs; shift mode announced itself in
  // EvaluateShift.
  if (!RunOptions.ShiftMode) {
    WriteLine(RunOptions.WriteChanges ? Cp(" Änderungen werden in die WAV-Datei(en) geschrieben")
                                      : Cp(" Nur Analyse"));
    if (RunOptions.PreciseMode) WriteLine(Cp(" Präzise Analyse"));
    if (RunOptions.RootKey) WriteLine(" Grundton (GT) wird in den smpl-Chunk geschrieben");
  }
  if (RunOptions.AllFormats) WriteLine(" Alle WAV-Formate");
  if (RunOptions.DebugMode) WriteLine(" Debug mode active");
  // Without either switch, record 0 keeps C at 261.6 Hz as the target.
  if (!EvaluateTargetFrequency()) EvaluateTargetNote();
}
