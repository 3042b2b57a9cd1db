#include "run/process_file.h"

#include "analysis/fft.h"
#include "analysis/pitch.h"
#include "analysis/spectrum.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "run/note_table.h"
#include "run/run_options.h"
#include "text/text_helpers.h"
#include "wav/sample_loader.h"

namespace {

Console& Con() { return TheConsole(); }

void EndWith(const std::string& text) {
  Con().Write(text);
  Con().EndLine();
}

void WriteStatus(const FileAnalysis& fa, const std::string& text) {
  Con().MoveTo(fa.StatusX, fa.StatusY);
  Con().Write(text);
}

std::string RateText(float rate) { return ", NSR = " + FormatNumber(rate, 5, 0) + " Hz, "; }

const char kRangeError[] = "Fehler: Samplerate außerhalb des Bereichs.";
const char kWriteError[] = "Fehler: Schreiben fehlgeschlagen.";
const char kNoSamples[] = "Fehler: Keine Sampledaten.";
const char kNoTone[] = "Fehler: Kein Ton gefunden.";

FileResult ShiftFile(FileAnalysis& fa) {
  fa.NewSampleRate = ShiftedRate(fa.Wav.SampleRate, RunOptions.SemitoneShift);
  std::optional<int32_t> rounded = RoundRate(fa.NewSampleRate);
  if (!rounded) {
    fa.Wav.Close();
    EndWith(Cp(kRangeError));
    return FileFailed;
  }
  Con().Write(RateText(fa.NewSampleRate));
  // Shift mode always writes, with or without /W.
  bool written = fa.Wav.WriteSampleRate(*rounded);
  fa.Wav.Close();
  if (!written) {
    EndWith(Cp(kWriteError));
    return FileFailed;
  }
  Con().EndLine();
  return FileOk;
}

// The analysis after the array exists; the caller closes the file and releases the array.
FileResult AnalyseFile(FileAnalysis& fa) {
  HugeArray& spectrum = fa.Spectrum;
  const int32_t fftLength = spectrum.Count();
  fa.StatusX = Con().CursorX();
  fa.StatusY = Con().CursorY();

  Con().Write("Lese...");
  if (LoadSamples(fa.Wav, spectrum) == 0) {
    WriteStatus(fa, Cp(kNoSamples));
    Con().EndLine();
    return FileFailed;
  }

  WriteStatus(fa, "Analyse (FFT)   ");
  FftOutcome outcome = RunFft(spectrum, Con().CursorX(), Con().CursorY());
  if (outcome == FftOutcome::Aborted) {
    WriteStatus(fa, "Abbruch durch Benutzer   ");
    Con().EndLine();
    return FileAborted;
  }
  if (outcome == FftOutcome::NoMemory) {
    // Going on with untransformed samples would report a made-up pitch.
    Con().MoveTo(fa.StatusX, fa.StatusY);
    PrintMemoryShortage();
    return FileFailed;
  }

  WriteStatus(fa, "Berechne Spektrum       ");
  ComputeMagnitudes(spectrum);
  WriteStatus(fa, "Suche Peak              ");
  fa.PeakBin = FindPeakBin(spectrum);
  WriteStatus(fa, std::string(16, ' '));
  if (fa.PeakBin == 0) {
    // Silence or a constant signal: no frequency to fold or tune.
    WriteStatus(fa, Cp(kNoTone));
    Con().EndLine();
    return FileFailed;
  }

  fa.MeasuredFrequency = static_cast<float>(
      fa.PeakBin * (static_cast<long double>(fa.Wav.SampleRate) / fftLength));
  WriteStatus(fa, "MF =" + FormatNumber(fa.MeasuredFrequency, 5, 0) + " Hz");

  float notes[24];
  NoteFrequencies(notes);
  NormalizeMagnitudes(spectrum);
  BuildPitchProfile(spectrum, fa.Wav.SampleRate, fa.MeasuredFrequency, TargetFrequency, notes);
  FindChordRoot(fa.MeasuredFrequency, TargetFrequency, notes);

  if (WithinTolerance(fa.MeasuredFrequency, fa.Wav.SampleRate, fftLength, TargetFrequency)) {
    EndWith(", ist schon gestimmt");
    return FileOk;
  }
  fa.MeasuredFrequency = FoldToTargetOctave(fa.MeasuredFrequency, TargetFrequency);
  fa.NewSampleRate = TunedRate(fa.Wav.SampleRate, TargetFrequency, fa.MeasuredFrequency);
  std::optional<int32_t> rounded = RoundRate(fa.NewSampleRate);
  if (!rounded) {
    WriteStatus(fa, Cp(kRangeError));
    Con().EndLine();
    return FileFailed;
  }
  if (*rounded == fa.Wav.SampleRate) {
    EndWith(", ist schon gestimmt");
    return FileOk;
  }
  Con().Write(RateText(fa.NewSampleRate));
  if (RunOptions.WriteChanges && !fa.Wav.WriteSampleRate(*rounded)) {
    EndWith(Cp(kWriteError));
    return FileFailed;
  }
  Con().EndLine();
  return FileOk;
}

}  // namespace

FileResult ProcessFile(const std::string& path, const std::string& name) {
  FileAnalysis fa;
  fa.DisplayName = CutText(name, 20);
  fa.Result = FileOk;
  std::string shown = fa.DisplayName;
  PadRight(shown, ' ', 12);
  Con().Write(shown);

  if (!fa.Wav.Open(path)) {
    PrintWavError();
    return FileFailed;
  }
  Con().Write(": " + FormatInt(fa.Wav.SampleRate, 5) + " Hz" + ", " +
              FormatInt(fa.Wav.DataSize / 1024, 3) + " KB, ");

  if (RunOptions.ShiftMode) return ShiftFile(fa);

  // A data chunk without one whole sample has nothing to analyse and no FFT length.
  if (fa.Wav.DataSize / fa.Wav.BlockAlign == 0 || fa.Wav.SampleCount() == 0) {
    EndWith(Cp(kNoSamples));
    fa.Wav.Close();
    return FileFailed;
  }
  if (!CreateSpectrum(fa.Wav.DataSize, fa.Wav.BlockAlign, fa.Spectrum)) {
    fa.Wav.Close();
    return FileFailed;
  }
  fa.Result = AnalyseFile(fa);
  fa.Wav.Close();
  fa.Spectrum.Done();
  return fa.Result;
}
