#include "run/process_file.h"

#include <cmath>

#include "analysis/fft.h"
#include "analysis/pitch.h"
#include "analysis/precise_pitch.h"
#include "analysis/spectrum.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "run/csv_report.h"
#include "run/files_ahead.h"
#include "run/note_table.h"
#include "run/run_options.h"
#include "run/status_line.h"
#include "text/text_helpers.h"
#include "wav/sample_loader.h"

namespace {

Console& Con() { return TheConsole(); }

void EndWith(const std::string& text) {
  NoteReportText(text);
  Con().Write(text);
  Con().EndLine();
}

void WriteStatus(const FileAnalysis& fa, const std::string& text) {
  Con().MoveTo(fa.StatusX, fa.StatusY);
  NoteReportText(text);
  Con().Write(text);
}

std::string RateText(float rate) { return ", NSR = " + FormatNumber(rate, 5, 0) + " Hz, "; }

const char kRangeError[] = "Fehler: Samplerate außerhalb des Bereichs.";
const char kWriteError[] = "Fehler: Schreiben fehlgeschlagen.";
const char kNoSamples[] = "Fehler: Keine Sampledaten.";
const char kNoTone[] = "Fehler: Kein Ton gefunden.";
// Behind the name, where a refusal of the header would stand.
const char kAlreadyProcessed[] = " Datei schon bearbeitet";
const char kReadOnly[] = "Fehler: Datei ist schreibgeschützt.";
const char kNoteRange[] = "Fehler: MIDI-Note außerhalb des Bereichs.";
// A file whose chunks do not end where its RIFF chunk does: a new chunk behind them would not be
// read as one (the text of the header reader's refusal).
const char kNoChunkPlace[] = "Fehler: Ungültige Daten";

// Writes the new rate and, into a sampler chunk, the pitch in semitones the file then plays at.
// Returns the message that ends the line, empty when all was written. Nothing is written when the
// file is open for reading only or the pitch lies outside the MIDI notes.
std::string WriteRetuned(WavInfo& wav, int32_t rate, double semitones) {
  if (wav.ReadOnly) return Cp(kReadOnly);
  std::optional<SmplPitch> pitch;
  if (wav.SmplOffset != 0) {
    pitch = SmplPitchOf(semitones);
    if (!pitch) return Cp(kNoteRange);
  }
  // The rate first: a crash between the writes leaves a retuned file with its old sampler pitch.
  if (!wav.WriteSampleRate(rate) || (pitch && !wav.WriteSmplPitch(*pitch))) return Cp(kWriteError);
  return "";
}

FileResult ShiftFile(FileAnalysis& fa) {
  fa.NewSampleRate = ShiftedRate(fa.Wav.SampleRate, RunOptions.SemitoneShift);
  std::optional<int32_t> rounded = RoundRate(fa.NewSampleRate);
  if (!rounded) {
    fa.Wav.Close();
    EndWith(Cp(kRangeError));
    return FileFailed;
  }
  Con().Write(RateText(fa.NewSampleRate));
  CurrentFileReport().NewRate = *rounded;
  // Shift mode always writes, with or without /W; a sampler chunk's root moves along.
  const std::string failure =
      WriteRetuned(fa.Wav, *rounded, SemitonesOf(fa.Wav.Smpl) + RunOptions.SemitoneShift);
  fa.Wav.Close();
  if (!failure.empty()) {
    EndWith(failure);
    return FileFailed;
  }
  CurrentFileReport().Written = true;
  Con().EndLine();
  return FileOk;
}

// Which rate the in-tune test compares with the file's rate.
enum class InTuneRate : uint8_t {
  // The new rate after the halving above 44100.
  AfterHalving,
  // The new rate before it: a file above 44100 Hz that is on the target is in tune, and is not
  // moved an octave down.
  BeforeHalving,
};

FileResult Decide(FileAnalysis& fa, bool inTune, InTuneRate compared);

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
  ConsoleFftProgress progress(Con().CursorX(), Con().CursorY());
  FftOutcome outcome = RunFft(spectrum, progress);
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
  const PitchProfile profile =
      BuildPitchProfile(spectrum, fa.Wav.SampleRate, fa.MeasuredFrequency, TargetFrequency, notes);
  FindChordRoot(profile, fa.MeasuredFrequency, TargetFrequency, notes);

  const bool inTune =
      WithinTolerance(fa.MeasuredFrequency, fa.Wav.SampleRate, fftLength, TargetFrequency);
  return Decide(fa, inTune, InTuneRate::AfterHalving);
}

// The decision on the measured frequency: in tune, or the new rate shown and, with /W, written.
// `inTune`: the tolerance test already found the file in tune.
FileResult Decide(FileAnalysis& fa, bool inTune, InTuneRate compared) {
  // The frequency as measured, before it is folded to the target's octave.
  const double measured = fa.MeasuredFrequency;
  if (!CurrentFileReport().Measured) CurrentFileReport().Measured = measured;
  if (inTune) {
    EndWith(", ist schon gestimmt");
    return FileOk;
  }
  fa.MeasuredFrequency = FoldToTargetOctave(fa.MeasuredFrequency, TargetFrequency);
  const float unhalved =
      RateBeforeHalving(fa.Wav.SampleRate, TargetFrequency, fa.MeasuredFrequency);
  fa.NewSampleRate = HalvedAbove44100(unhalved);
  std::optional<int32_t> rounded = RoundRate(fa.NewSampleRate);
  if (!rounded) {
    WriteStatus(fa, Cp(kRangeError));
    Con().EndLine();
    return FileFailed;
  }
  const std::optional<int32_t> comparedRate =
      compared == InTuneRate::BeforeHalving ? RoundRate(unhalved) : rounded;
  if (comparedRate == fa.Wav.SampleRate) {
    EndWith(", ist schon gestimmt");
    return FileOk;
  }
  Con().Write(RateText(fa.NewSampleRate));
  CurrentFileReport().NewRate = *rounded;
  if (RunOptions.WriteChanges) {
    // The measured pitch (not the one folded to the target's octave) as the file plays it at its
    // new rate.
    const std::string failure = WriteRetuned(
        fa.Wav, *rounded, SemitonesOfFrequency(measured * *rounded / fa.Wav.SampleRate));
    if (!failure.empty()) {
      EndWith(failure);
      return FileFailed;
    }
    CurrentFileReport().Written = true;
  }
  Con().EndLine();
  return FileOk;
}

// The piece of the report line that names the root key written: the nearest note and the cents from
// it to the written pitch ("GT = F3 -10 Cent" for E3 with a fraction of 0.9).
std::string RootKeyText(const SmplPitch& pitch) {
  const NearestNote nearest = NearestNoteOf(SemitonesOf(pitch));
  const long long cents = std::llround(nearest.Cents);
  return "GT = " + MidiNoteName(nearest.Note) + (cents < 0 ? " -" : " +") +
         std::to_string(cents < 0 ? -cents : cents) + " Cent";
}

// The status area replaced by a failure's message, before anything was written.
FileResult FailInStatus(FileAnalysis& fa, const char* message) {
  WriteStatus(fa, Cp(message));
  Con().EndLine();
  return FileFailed;
}

// /G: the measured pitch `frequency` (not folded) into the sampler chunk, and with /W the new rate
// as Decide finds it; the chunk then describes the file as it plays at that rate. The line shows
// MF, NSR when a rate is written, and the root key written.
FileResult WriteRootKey(FileAnalysis& fa, double frequency) {
  FileReport& report = CurrentFileReport();
  fa.MeasuredFrequency = FoldToTargetOctave(fa.MeasuredFrequency, TargetFrequency);
  const float unhalved =
      RateBeforeHalving(fa.Wav.SampleRate, TargetFrequency, fa.MeasuredFrequency);
  fa.NewSampleRate = HalvedAbove44100(unhalved);
  const std::optional<int32_t> rounded = RoundRate(fa.NewSampleRate);
  const bool inTune = RoundRate(unhalved) == fa.Wav.SampleRate;
  if (rounded && !inTune) report.NewRate = *rounded;
  const bool retune = RunOptions.WriteChanges && !inTune;
  if (retune && !rounded) return FailInStatus(fa, kRangeError);
  const int32_t playRate = retune ? *rounded : fa.Wav.SampleRate;
  const std::optional<SmplPitch> pitch =
      SmplPitchOf(SemitonesOfFrequency(frequency * playRate / fa.Wav.SampleRate));
  if (!pitch) return FailInStatus(fa, kNoteRange);
  if (fa.Wav.ReadOnly) return FailInStatus(fa, kReadOnly);
  if (fa.Wav.SmplOffset == 0 && !fa.Wav.CanAddChunk) return FailInStatus(fa, kNoChunkPlace);
  if (retune) {
    // The rate first, as with /A: a failure between the writes leaves a retuned file whose
    // sampler chunk is not yet right.
    if (!fa.Wav.WriteSampleRate(*rounded)) return FailInStatus(fa, kWriteError);
    report.Written = true;
    Con().Write(RateText(fa.NewSampleRate));
  } else {
    Con().Write(", ");
  }
  bool written = false;
  if (fa.Wav.SmplOffset == 0) {
    written = fa.Wav.AddSmplChunk(*pitch);
  } else if (retune) {
    // The period follows the new rate.
    written = fa.Wav.WriteSmplPitch(*pitch);
  } else {
    written = fa.Wav.WriteSmplNote(*pitch);
  }
  if (!written) {
    EndWith(Cp(kWriteError));
    return FileFailed;
  }
  report.Written = true;
  EndWith(RootKeyText(*pitch));
  return FileOk;
}

// The end of a precise analysis, on this thread or made ahead: "Kein Ton gefunden." or MF, then the
// root key with /G, else the new rate. No half-bin tolerance: on a short file it is wider than the
// estimate's error. In tune means only that the new rate, before its halving above 44100, rounds
// to the present one.
FileResult ReportPrecise(FileAnalysis& fa, double frequency) {
  if (!(frequency > 0.0)) {
    WriteStatus(fa, Cp(kNoTone));
    Con().EndLine();
    return FileFailed;
  }
  fa.MeasuredFrequency = static_cast<float>(frequency);
  CurrentFileReport().Measured = frequency;
  WriteStatus(fa, "MF =" + FormatNumber(fa.MeasuredFrequency, 5, 0) + " Hz");
  if (RunOptions.RootKey) return WriteRootKey(fa, frequency);
  return Decide(fa, false, InTuneRate::BeforeHalving);
}

// The report of an analysis made ahead, on the file's turn: the same texts at the same places as
// AnalyseFile (or MeasurePrecisely) writes them, and the transform's progress values one by one as
// its stages end, with the ESC check after each, so that a stop is seen after the same stage as on
// this thread.
FileResult ShowAnalysis(FileAnalysis& fa, FilesAhead& ahead, int32_t index) {
  fa.StatusX = Con().CursorX();
  fa.StatusY = Con().CursorY();
  Con().Write("Lese...");
  WriteStatus(fa, "Analyse (FFT)   ");
  ConsoleFftProgress progress(Con().CursorX(), Con().CursorY());
  for (int32_t stage = 0;; ++stage) {
    const std::optional<int32_t> percent = ahead.WaitStage(index, stage);
    if (!percent) break;
    if (!progress.Stage(*percent)) {
      WriteStatus(fa, "Abbruch durch Benutzer   ");
      Con().EndLine();
      return FileAborted;
    }
  }
  // Nothing found only when the run is being stopped, which a stop on this line would have done.
  const std::optional<AnalysisAhead> found = ahead.WaitFound(index);
  if (!found) {
    WriteStatus(fa, "Abbruch durch Benutzer   ");
    Con().EndLine();
    return FileAborted;
  }
  WriteStatus(fa, "Berechne Spektrum       ");
  WriteStatus(fa, "Suche Peak              ");
  if (RunOptions.PreciseMode) {
    WriteStatus(fa, std::string(16, ' '));
    return ReportPrecise(fa, found->PreciseFrequency);
  }
  fa.PeakBin = found->PeakBin;
  WriteStatus(fa, std::string(16, ' '));
  if (fa.PeakBin == 0) {
    WriteStatus(fa, Cp(kNoTone));
    Con().EndLine();
    return FileFailed;
  }
  fa.MeasuredFrequency = found->PeakFrequency;
  WriteStatus(fa, "MF =" + FormatNumber(fa.MeasuredFrequency, 5, 0) + " Hz");
  fa.MeasuredFrequency = found->MeasuredFrequency;
  return Decide(fa, found->InTune, InTuneRate::AfterHalving);
}

// Analysis with /P after the memory exists: the precise estimate in place of the FFT peak and the
// pitch profile. The samples lie in fa.Spectrum, one to an element. The caller closes the file and
// releases the memory.
FileResult MeasurePrecisely(FileAnalysis& fa, PreciseSpectrum& precise) {
  fa.StatusX = Con().CursorX();
  fa.StatusY = Con().CursorY();

  Con().Write("Lese...");
  // Only the decoded samples are analysed: no periodic fill, which on a file shorter than its
  // header says would write the whole array for nothing.
  const int32_t decoded = fa.Wav.ReadSamples(fa.Spectrum);
  if (decoded <= 0) {
    WriteStatus(fa, Cp(kNoSamples));
    Con().EndLine();
    return FileFailed;
  }

  WriteStatus(fa, "Analyse (FFT)   ");
  LoadSegment(fa.Spectrum, decoded, fa.Wav.SampleRate, precise);
  ConsoleFftProgress progress(Con().CursorX(), Con().CursorY());
  if (!RunPreciseFft(precise, progress)) {
    WriteStatus(fa, "Abbruch durch Benutzer   ");
    Con().EndLine();
    return FileAborted;
  }

  WriteStatus(fa, "Berechne Spektrum       ");
  ComputePowerSpectrum(precise);
  WriteStatus(fa, "Suche Peak              ");
  const double frequency = FindPreciseFrequency(precise);
  WriteStatus(fa, std::string(16, ' '));
  return ReportPrecise(fa, frequency);
}

FileResult AnalysePrecisely(FileAnalysis& fa) {
  PreciseSpectrum precise;
  if (!CreatePreciseSpectrum(fa.Wav.SampleCount(), fa.Spectrum, precise)) {
    PrintMemoryShortage();
    return FileFailed;
  }
  const FileResult result = MeasurePrecisely(fa, precise);
  precise.Done();
  fa.Spectrum.Done();
  return result;
}

}  // namespace

FileResult ProcessFile(const std::string& path, const std::string& name, ProcessedFiles* processed,
                       FilesAhead* ahead, int32_t index) {
  FileAnalysis fa;
  fa.DisplayName = CutText(name, 20);
  fa.Result = FileOk;
  std::string shown = fa.DisplayName;
  PadRight(shown, ' ', 12);
  Con().Write(shown);

  const bool writing = RunOptions.ShiftMode || RunOptions.WriteChanges || RunOptions.RootKey;
  const WavError refusal = fa.Wav.Open(path, {RunOptions.AllFormats, !writing, RunOptions.RootKey});
  if (refusal != WavOk) {
    PrintWavError(refusal);
    return FileFailed;
  }
  // A second name of a file this run has taken (a link) would change it a second time. Nothing went
  // wrong with it: it counts as a success; its real outcome stands on the line of its first name.
  if (writing && processed != nullptr && !processed->insert(fa.Wav.File.Identity()).second) {
    fa.Wav.Close();
    EndWith(kAlreadyProcessed);
    return FileOk;
  }
  FileReport& report = CurrentFileReport();
  report.HeaderRead = true;
  report.Channels = fa.Wav.Channels;
  report.Bits = fa.Wav.BitsPerSample;
  report.Rate = fa.Wav.SampleRate;
  Con().Write(": " + FormatInt(fa.Wav.SampleRate, 5) + " Hz" + ", " +
              FormatInt(fa.Wav.DataSize / 1024, 3) + " KB, ");

  if (RunOptions.ShiftMode) return ShiftFile(fa);

  // A data chunk without one whole sample has nothing to analyse and no FFT length.
  if (fa.Wav.DataSize / fa.Wav.BlockAlign == 0 || fa.Wav.SampleCount() == 0) {
    EndWith(Cp(kNoSamples));
    fa.Wav.Close();
    return FileFailed;
  }
  if (ahead != nullptr) {
    // Analysed ahead from the same header: only its report is left to show. Otherwise this thread
    // analyses the file while none is analysed ahead, so that the memory is as if it were alone.
    const std::optional<HeaderSeen> seen = ahead->WaitStarted(index);
    if (seen && *seen == HeaderSeenIn(fa.Wav)) {
      fa.Result = ShowAnalysis(fa, *ahead, index);
      fa.Wav.Close();
      return fa.Result;
    }
    ahead->Pause();
  }
  if (RunOptions.PreciseMode) {
    fa.Result = AnalysePrecisely(fa);
    fa.Wav.Close();
  } else if (!CreateSpectrum(fa.Wav.DataSize, fa.Wav.BlockAlign, fa.Spectrum)) {
    PrintMemoryShortage();
    fa.Wav.Close();
    fa.Result = FileFailed;
  } else {
    fa.Result = AnalyseFile(fa);
    fa.Wav.Close();
    fa.Spectrum.Done();
  }
  if (ahead != nullptr) ahead->Resume();
  return fa.Result;
}
