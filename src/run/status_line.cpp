/*
 * Writes the status pieces of a report line: the transform's percentage with a keyboard poll, and
 * the memory and header-refusal errors, each also noted for the report.
 */
#include "run/status_line.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "run/csv_report.h"
#include "text/text_helpers.h"
#include "wav/wav_info.h"

bool ConsoleFftProgress::Stage(int32_t percent) {
  Console& console = TheConsole();
  console.MoveTo(x_, y_);
  console.Write(FormatInt(percent, 2) + "%");
  // Only a waiting key is read, so polling never blocks.
  if (!console.KeyPressed()) return true;
  return console.ReadKey() != kKeyEsc;
}

void PrintMemoryShortage() {
  Console& console = TheConsole();
  NoteReportText(Cp("Fehler: Nicht genügend Speicher."));
  console.Write(Cp("Fehler: Nicht genügend Speicher."));
  console.EndLine();
}

void PrintWavError(int16_t code) {
  Console& console = TheConsole();
  console.Write(Cp(" Fehler: "));
  console.Write(WavErrorMessage(code));
  NoteReportText(Cp("Fehler: ") + WavErrorMessage(code));
  console.EndLine();
}
