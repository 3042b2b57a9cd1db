// Helpers of the end-to-end tests: the banner line, the expected header of a report line, and mono
// files of a generated signal.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

inline const std::string kBanner =
    "ZOK Samplestimmer 1.0 - stimmt WAV-Samples über die Samplerate ";

// The usage a run without parameters prints after the banner; --help adds the line of /p.
inline const std::vector<std::string> kUsageLines = {
    "  Aufruf: ZOK <Datei(en)[.WAV]> [Optionen]",
    "  Optionen: <keine Option> ... nur Analyse",
    "            /w ............... Analyse und Schreiben der Änderungen",
    "            /tf:<nnn> ........ Zielfrequenz (Hz); Standard: 261.6 = C3",
    "            /tn:<[v]N> ....... Zielnote; v = Vorzeichen, N = Note",
    "            /s:[+|-]n ........ n Halbtöne höher/tiefer stimmen (ohne Analyse)",
};

// The lines after the banner.
inline std::vector<std::string> AfterBanner(const RunResult& r) {
  if (r.Lines.empty()) return {};
  return std::vector<std::string>(r.Lines.begin() + 1, r.Lines.end());
}

// "NAME padded to 12: RRRRR Hz, KKK KB, "
std::string ReportHead(const std::string& name, int rate, int dataBytes);

// A mono file at `rate` of a signal in -1..1, scaled to `peak`.
inline Bytes File16(int32_t rate, const std::vector<double>& signal, double peak = 12000.0) {
  WavShape layout;
  layout.SampleRate = rate;
  return MakeWav(layout, ToneBytes16(signal, peak));
}

inline Bytes File8(int32_t rate, const std::vector<double>& signal, double peak = 60.0) {
  WavShape layout;
  layout.SampleRate = rate;
  layout.Bits = 8;
  return MakeWav(layout, ToneBytes8(signal, peak));
}

// Output line `index`, or "<missing>" when the output is shorter.
inline std::string Line(const RunResult& r, size_t index) {
  return index < r.Lines.size() ? r.Lines[index] : std::string("<missing>");
}
