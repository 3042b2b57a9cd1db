// The CSV table's pieces: quoting, the note names and nearest notes, and a row's fields.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/cp437.h"
#include "run/csv_report.h"
#include "run/note_table.h"

TEST(CsvReport, FieldsAreQuotedWhenTheyMustBe) {
  struct Case {
    std::string Text;
    std::string Field;
  };
  // A field is quoted when it holds a comma, a quote, CR, LF or another control byte, with inner
  // quotes doubled; bytes from 0x80 up, valid UTF-8 or not, need no quotes.
  const Case kCases[] = {
      {"plain.wav", "plain.wav"},
      {"", ""},
      {"a,b.wav", "\"a,b.wav\""},
      {"say \"hi\".wav", "\"say \"\"hi\"\".wav\""},
      {"two\nlines.wav", "\"two\nlines.wav\""},
      {"cr\r.wav", "\"cr\r.wav\""},
      // Other control characters are quoted too; the bytes stay, invalid UTF-8 included.
      {"esc\x1b.wav", "\"esc\x1b.wav\""},
      {"bad\xff.wav", "bad\xff.wav"},
      {"Überblick ü.wav", "Überblick ü.wav"},
  };
  for (const Case& c : kCases) EXPECT_EQ(CsvField(c.Text), c.Field) << c.Text;
}

TEST(CsvReport, NoteNamesAndNearestNotes) {
  // The octave is floor(note / 12) - 2, so 0 is C-2, 60 is C3 and -1 is H-3; H names the note
  // after A#.
  const std::pair<int, const char*> kNames[] = {
      {0, "C-2"}, {11, "H-2"}, {12, "C-1"}, {59, "H2"}, {60, "C3"}, {61, "C#3"},
      {69, "A3"}, {70, "A#3"}, {71, "H3"}, {127, "G8"}, {-1, "H-3"},
  };
  for (const auto& [note, name] : kNames) EXPECT_EQ(MidiNoteName(note), name) << note;

  // The argument is a fractional note number: 64.9 lies nearest 65, and (64.9 - 65) * 100 gives
  // -10 cents; 69.12 gives 69 and +12.
  const NearestNote below = NearestNoteOf(64.9);
  EXPECT_EQ(below.Note, 65);
  EXPECT_NEAR(below.Cents, -10.0, 1e-9);
  const NearestNote above = NearestNoteOf(69.12);
  EXPECT_EQ(above.Note, 69);
  EXPECT_NEAR(above.Cents, 12.0, 1e-9);
}

TEST(CsvReport, RowFields) {
  struct Case {
    const char* Label;
    FileResult Result;
    FileReport Report;
    std::string Row;
  };
  FileReport header;
  header.HeaderRead = true;
  header.Channels = 2;
  header.Bits = 24;
  header.Rate = 48000;
  FileReport measured = header;
  measured.Measured = 440.0 * std::pow(2.0, -0.1 / 12);  // 10 cents below A3
  measured.NewRate = 28531;
  measured.Written = true;
  FileReport inTune = header;
  inTune.Measured = 261.6256;
  inTune.Message = "ist schon gestimmt";
  FileReport refused;
  refused.Message = Cp("Ungültige Daten");
  FileReport failed = measured;
  failed.Message = Cp("Schreiben fehlgeschlagen.");
  failed.Written = false;
  FileReport tooHigh = header;
  tooHigh.Measured = 20000.0;
  // Row fields are name, result, message, channels, bits, rate, pitch with two decimals, note
  // number, note name, cents with one decimal, new rate and written. Fields stay empty where the
  // header was not read or nothing was measured, and 20000 Hz lies above note 127, so it gets no
  // note, name or cents.
  const Case kCases[] = {
      {"measured and written", FileOk, measured,
       "x.wav,ok,,2,24,48000,437.47,69,A3,-10.0,28531,yes\n"},
      // The cents of a pitch on the note are written without a sign.
      {"in tune", FileOk, inTune, "x.wav,ok,ist schon gestimmt,2,24,48000,261.63,60,C3,0.0,,no\n"},
      {"refused", FileFailed, refused, "x.wav,failed,Ungültige Daten,,,,,,,,,no\n"},
      // A failed file proposes no rate.
      {"failed", FileFailed, failed,
       "x.wav,failed,Schreiben fehlgeschlagen.,2,24,48000,437.47,69,A3,-10.0,,no\n"},
      {"above the MIDI notes", FileOk, tooHigh, "x.wav,ok,,2,24,48000,20000.00,,,,,no\n"},
      {"aborted", FileAborted, header, "x.wav,aborted,,2,24,48000,,,,,,no\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(CsvRowLine("x.wav", c.Result, c.Report), c.Row) << c.Label;
}

TEST(CsvReport, MessagesTakenFromTheReportLine) {
  struct Case {
    std::string Text;  // as written to the line (code page 437)
    std::string Message;
  };
  const Case kCases[] = {
      {Cp("Fehler: Kein Ton gefunden."), Cp("Kein Ton gefunden.")},
      {"Abbruch durch Benutzer   ", "Abbruch durch Benutzer"},
      {" Datei schon bearbeitet", "Datei schon bearbeitet"},
      {", ist schon gestimmt", "ist schon gestimmt"},
      // Progress and result pieces leave the message as it was.
      {"Analyse (FFT)   ", ""},
      {"MF =  440 Hz", ""},
  };
  for (const Case& c : kCases) {
    // StartFileReport resets the report before each text. A "Fehler: " prefix, a leading ", " and
    // surrounding spaces are stripped from a message, while progress and result texts are not
    // taken as one.
    StartFileReport();
    NoteReportText(c.Text);
    EXPECT_EQ(CurrentFileReport().Message, c.Message) << c.Text;
  }
}
