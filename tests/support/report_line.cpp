/*
 * Checks one line of the report text piece by piece. JoinRows first rejoins rows of exactly 80
 * characters with the row after them, ShownName builds the name as the report pads it, and
 * ParseReportLine consumes the line from the front with Take and TakeNumber, branching on the
 * literal after the header values and handing the tail to TakeNewRate and TakeRootKey. A mismatch
 * returns false with why naming the part and the unparsed rest.
 */
#include "support/report_line.h"

#include <algorithm>

namespace {

constexpr size_t kRowWidth = 80;

const char* const kReaderMessages[] = {
    "Datei nicht gefunden", "Kann Datei nicht öffnen", "Zugriff verweigert", "Keine WAV-Datei",
    "Falsche Dateigröße",   "Unbekanntes Dateiformat", "Kein Mono-Sample",   "Ungültige Daten",
};

const char* const kErrorTexts[] = {
    "Fehler: Keine Sampledaten.", "Fehler: Nicht genügend Speicher.",
    "Fehler: Kein Ton gefunden.", "Fehler: Samplerate außerhalb des Bereichs.",
    "Abbruch durch Benutzer   ",
};

// What can follow a new rate instead of its write (the last two only with all formats).
const char* const kNotWritten[] = {
    "Fehler: Schreiben fehlgeschlagen.",
    "Fehler: Datei ist schreibgeschützt.",
    "Fehler: MIDI-Note außerhalb des Bereichs.",
};

// What /G can show in place of the measured frequency when nothing was written: the pitch outside
// the MIDI notes, a write-protected file, no place for a new sampler chunk (one blank of the
// longer status texts left behind it), a failed write of the rate (with /W).
const char* const kRootKeyErrorTexts[] = {
    "Fehler: MIDI-Note außerhalb des Bereichs.",
    "Fehler: Datei ist schreibgeschützt.",
    "Fehler: Ungültige Daten ",
    "Fehler: Schreiben fehlgeschlagen.",
};

size_t CharacterCount(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "Größe" counts 5
    // characters though it takes 7 bytes.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool Take(std::string_view& rest, std::string_view literal) {
  // On a mismatch rest is left as it was, so callers can try another literal.
  if (rest.substr(0, literal.size()) != literal) return false;
  rest.remove_prefix(literal.size());
  return true;
}

// A whole number right-aligned in `width`: exactly as many blanks in front as the digits leave.
bool TakeNumber(std::string_view& rest, int width, int64_t& value) {
  size_t blanks = 0;
  while (blanks < rest.size() && rest[blanks] == ' ') ++blanks;
  size_t end = blanks;
  bool negative = end < rest.size() && rest[end] == '-';
  if (negative) ++end;
  size_t firstDigit = end;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  size_t digits = end - firstDigit;
  // More than 18 digits is refused, which keeps value within int64_t.
  if (digits == 0 || digits > 18) return false;
  size_t shown = end - blanks;
  // With width 5, "  440" has three digits and two blanks and passes, while " 440" and "   440"
  // fail; a number wider than the field must come with no blank, and a minus sign counts as shown.
  size_t expectedBlanks = shown < static_cast<size_t>(width) ? width - shown : 0;
  if (blanks != expectedBlanks) return false;
  value = 0;
  for (size_t i = firstDigit; i < end; ++i) value = value * 10 + (rest[i] - '0');
  if (negative) value = -value;
  rest.remove_prefix(end);
  return true;
}

template <size_t N>
bool OneOf(std::string_view text, const char* const (&choices)[N]) {
  return std::any_of(std::begin(choices), std::end(choices),
                     [text](const char* choice) { return text == choice; });
}

bool Fail(std::string& why, const std::string& reason, std::string_view rest) {
  why = reason + " at \"" + std::string(rest) + "\"";
  return false;
}

// "GT = " already taken: a note name (C, C#, D, ... H and an octave from -2 to 8), a blank, a sign,
// the cents and " Cent", and nothing after it.
bool TakeRootKey(std::string_view rest, ReportLine& parsed, std::string& why) {
  const std::string_view start = rest;
  if (rest.empty() || std::string_view("CDEFGAH").find(rest[0]) == std::string_view::npos) {
    return Fail(why, "root key note", start);
  }
  size_t length = 1;
  if (length < rest.size() && rest[length] == '#') ++length;
  if (length < rest.size() && rest[length] == '-') ++length;
  if (length >= rest.size() || rest[length] < '0' || rest[length] > '9') {
    return Fail(why, "root key octave", start);
  }
  ++length;
  const std::string note(rest.substr(0, length));
  static const char* const kNoSharp[] = {"E", "H"};
  // E# and H# are not among the note names, so they are refused.
  if (note.size() > 1 && note[1] == '#' && OneOf(note.substr(0, 1), kNoSharp)) {
    return Fail(why, "root key note", start);
  }
  const bool negativeOctave = note.find('-') != std::string::npos;
  const int octave = note.back() - '0';
  // Only -1 and -2 are allowed below zero; from zero up the octave may reach 8.
  if ((negativeOctave && octave != 1 && octave != 2) || (!negativeOctave && octave > 8)) {
    return Fail(why, "root key octave", start);
  }
  rest.remove_prefix(length);
  const bool negative = Take(rest, " -");
  if (!negative && !Take(rest, " +")) return Fail(why, "root key cents", start);
  // Width 0 forbids blanks before the cents, which must lie from 0 to 50 with nothing after "
  // Cent".
  int64_t cents = 0;
  // "+0", never "-0".
  if (!TakeNumber(rest, 0, cents) || cents < 0 || cents > 50 || (negative && cents == 0) ||
      !Take(rest, " Cent") || !rest.empty()) {
    return Fail(why, "root key cents", start);
  }
  parsed.End = LineEnd::RootKey;
  parsed.RootNote = note;
  parsed.RootCents = negative ? -cents : cents;
  return true;
}

// ", NSR = " already taken: the rate, " Hz, ", then nothing or the write error, or with /G the
// root key written.
bool TakeNewRate(std::string_view rest, ReportLine& parsed, std::string& why, bool rootKey) {
  if (!TakeNumber(rest, 5, parsed.NewRate)) return Fail(why, "new rate", rest);
  if (!Take(rest, " Hz, ")) return Fail(why, "after the new rate", rest);
  // With /G a written rate may be followed by the root key; a bare end after the rate is accepted
  // only without /G.
  if (rootKey && Take(rest, "GT = ")) return TakeRootKey(rest, parsed, why);
  if (rest.empty() && !rootKey) {
    parsed.End = LineEnd::NewRate;
    return true;
  }
  if (OneOf(rest, kNotWritten)) {
    parsed.End = LineEnd::Failed;
    parsed.Message = std::string(rest);
    return true;
  }
  return Fail(why, "after the new rate", rest);
}

}  // namespace

std::vector<std::string> JoinRows(const std::vector<std::string>& rows) {
  std::vector<std::string> lines;
  bool continued = false;
  for (const std::string& row : rows) {
    if (continued) {
      // continued carries over from one row to the next: an 80-character row followed by a
      // 12-character row gives one line of 92.
      lines.back() += row;
    } else {
      lines.push_back(row);
    }
    continued = CharacterCount(row) == kRowWidth;
  }
  return lines;
}

std::string ShownName(const std::string& name) {
  // Cut to 20 bytes and padded with blanks to 12: "A.WAV" becomes "A.WAV" and seven blanks.
  std::string shown = name.substr(0, 20);
  if (shown.size() < 12) shown.append(12 - shown.size(), ' ');
  return shown;
}

bool ParseReportLine(std::string_view line, std::string_view shownName, ReportLine& parsed,
                     std::string& why, bool rootKey) {
  parsed = ReportLine();
  std::string_view rest = line;
  // The line must start with the shown name exactly, padding included.
  if (!Take(rest, shownName)) return Fail(why, "name", rest);
  // A blank and "Fehler: " right after the name mark a file the reader refused; only the listed
  // reader messages pass.
  if (Take(rest, " Fehler: ")) {
    if (!OneOf(rest, kReaderMessages)) return Fail(why, "reader message", rest);
    parsed.End = LineEnd::Refused;
    parsed.Message = std::string(rest);
    return true;
  }
  // Header rate in a 5-wide field, then the size in kilobytes in a 3-wide field, as in ": 22050
  // Hz, 123 KB, ".
  if (!Take(rest, ": ") || !TakeNumber(rest, 5, parsed.HeaderRate) || !Take(rest, " Hz, ") ||
      !TakeNumber(rest, 3, parsed.Kilobytes) || !Take(rest, " KB, ")) {
    return Fail(why, "header values", rest);
  }
  if (Take(rest, ", NSR = ")) return TakeNewRate(rest, parsed, why, false);
  // "MF =" has no blank after it because the 5-wide field brings its own: 440 shows as "MF =  440
  // Hz".
  if (Take(rest, "MF =")) {
    parsed.Analysed = true;
    if (!TakeNumber(rest, 5, parsed.Measured) || !Take(rest, " Hz")) {
      return Fail(why, "measured frequency", rest);
    }
    if (!rootKey && rest == ", ist schon gestimmt") {
      parsed.End = LineEnd::InTune;
      return true;
    }
    if (Take(rest, ", NSR = ")) return TakeNewRate(rest, parsed, why, rootKey);
    if (rootKey && Take(rest, ", GT = ")) return TakeRootKey(rest, parsed, why);
    if (rootKey && rest == ", Fehler: Schreiben fehlgeschlagen.") {
      parsed.End = LineEnd::Failed;
      // substr(2) drops the leading ", " so Message holds just the error text.
      parsed.Message = std::string(rest.substr(2));
      return true;
    }
    return Fail(why, "after the measured frequency", rest);
  }
  // Without a measurement the rest must be one of the fixed error texts, or with /G one of the
  // root-key texts.
  if (!OneOf(rest, kErrorTexts) && !(rootKey && OneOf(rest, kRootKeyErrorTexts))) {
    return Fail(why, "error text", rest);
  }
  parsed.End = LineEnd::Failed;
  parsed.Message = std::string(rest);
  return true;
}

bool WrittenRateMatchesShown(int64_t written, int64_t shown) {
  // A written rate one below the shown one is accepted only when it is even: shown 22051 allows
  // 22050, shown 22050 does not allow 22049.
  return written == shown || (written == shown - 1 && written % 2 == 0);
}
