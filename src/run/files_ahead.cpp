#include "run/files_ahead.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "analysis/fft.h"
#include "analysis/huge_array.h"
#include "analysis/pitch.h"
#include "analysis/precise_pitch.h"
#include "analysis/spectrum.h"
#include "platform/crash_signals.h"
#include "platform/threads.h"
#include "run/note_table.h"
#include "run/run_options.h"
#include "wav/sample_loader.h"
#include "wav/wav_info.h"

namespace {

constexpr int32_t kMostThreads = 64;
// How far ahead of the file being reported the threads may go, in files per thread: far enough
// that a long file does not leave the others idle behind it. Only the files under way hold
// arrays; what a finished one found is a few numbers.
constexpr int32_t kFilesAhead = 8;
// The analysing threads' stacks: far more than the analysis needs, and small beside the default
// (8 MB), whose reservations would count against an address-space limit in the memory check.
constexpr size_t kStackBytes = size_t{1} << 20;

// Hands each stage's progress value on for the file's turn.
template <typename OnStage>
class StageProgress final : public FftProgress {
 public:
  explicit StageProgress(OnStage onStage) : onStage_(onStage) {}
  bool Stage(int32_t percent) override { return onStage_(percent); }

 private:
  OnStage onStage_;
};

HeaderSeen HeaderOf(const WavInfo& wav) {
  return HeaderSeen{wav.File.Identity(), wav.RiffSize,   wav.FormatTag,     wav.Channels,
                    wav.SampleRate,      wav.BlockAlign, wav.BitsPerSample, wav.FormatSize,
                    wav.FormatOffset,    wav.DataSize,   wav.DataOffset};
}

}  // namespace

HeaderSeen HeaderSeenIn(const WavInfo& wav) { return HeaderOf(wav); }

int32_t FileThreads() {
  if (const char* text = std::getenv("ZOK_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value >= 1 && value <= kMostThreads) return static_cast<int32_t>(value);
  }
  // From a terminal ESC stops a transform, so one file at a time: with files analysed ahead, a
  // transform may be over before its "Analyse (FFT)" is shown, and an ESC pressed on seeing it
  // would come too late. Without one (a script, a pipe) no key can come: a file per processor.
  if (isatty(STDIN_FILENO)) return 1;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int32_t>(std::clamp<long>(processors, 1, kMostThreads));
}

FilesAhead::FilesAhead(std::vector<std::string> paths, int32_t threads)
    : paths_(std::move(paths)), threads_(threads), jobs_(paths_.size()) {
  if (threads_ < 2) return;
  // Every thread that allocates would otherwise get an arena of its own, reserving 64 MB of
  // address space each: one arena for all keeps the memory check as with one thread.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  const AsyncSignalsHeld held;  // the threads inherit the mask: the signals stay with this one
  for (int32_t t = 0; t < threads_; ++t) {
    pthread_t worker;
    const auto body = [](void* self) -> void* {
      const ThreadSignalStack signalStack;
      static_cast<FilesAhead*>(self)->Work();
      return nullptr;
    };
    if (pthread_create(&worker, &attributes, body, this) != 0) break;  // as many as there are
    workers_.push_back(worker);
  }
  pthread_attr_destroy(&attributes);
}

FilesAhead::~FilesAhead() { Stop(); }

// The analysis of one file as its turn would make it. It counts as made ahead from the first stage
// of its transform on: by then the file was read and its arrays and twiddle table were had.
void FilesAhead::Analyse(int32_t index) {
  const auto notAhead = [&] {
    const std::lock_guard<std::mutex> guard(lock_);
    jobs_[index].Now = State::NotAhead;
    if (index == current_) mainWakes_.notify_one();
  };
  WavInfo wav;
  WavOpenOptions options;
  options.AllFormats = RunOptions.AllFormats;
  options.ReadOnly = true;
  options.ScanChunks = RunOptions.RootKey;
  options.Unlocked = true;
  if (wav.Open(paths_[index], options) != WavOk || wav.DataSize / wav.BlockAlign == 0 ||
      wav.SampleCount() == 0) {
    return notAhead();
  }
  const HeaderSeen header = HeaderOf(wav);
  if (RunOptions.PreciseMode) {
    AnalysisAhead found;
    if (!AnalysePrecisely(index, wav, header, found)) return notAhead();
    const std::lock_guard<std::mutex> guard(lock_);
    jobs_[index].Found = found;
    jobs_[index].Now = State::Done;
    if (index == current_) mainWakes_.notify_one();
    return;
  }
  HugeArray spectrum;
  if (!CreateSpectrum(wav.DataSize, wav.BlockAlign, spectrum)) return notAhead();
  const int32_t decoded = LoadSamples(wav, spectrum);
  wav.Close();
  if (decoded == 0) return notAhead();
  {
    const std::lock_guard<std::mutex> guard(lock_);
    jobs_[index].Header = header;
  }
  StageProgress progress([&](int32_t percent) { return StageDone(index, percent); });
  // One thread a transform: the other processors analyse other files.
  if (RunFft(spectrum, progress, 1) != FftOutcome::Completed) return notAhead();

  AnalysisAhead found;
  ComputeLowerMagnitudes(spectrum);
  found.PeakBin = FindPeakBin(spectrum);
  if (found.PeakBin != 0) {
    const int32_t fftLength = spectrum.Count();
    const int32_t rate = header.SampleRate;
    found.PeakFrequency =
        static_cast<float>(found.PeakBin * (static_cast<long double>(rate) / fftLength));
    float measured = found.PeakFrequency;
    float notes[24];
    NoteFrequencies(notes);
    const PitchProfile profile = BuildPitchProfile(spectrum, rate, measured, TargetFrequency, notes,
                                                   spectrum.Re(found.PeakBin));
    FindChordRoot(profile, measured, TargetFrequency, notes);
    found.MeasuredFrequency = measured;
    found.InTune = WithinTolerance(measured, rate, fftLength, TargetFrequency);
  }
  spectrum.Done();
  const std::lock_guard<std::mutex> guard(lock_);
  jobs_[index].Found = found;
  jobs_[index].Now = State::Done;
  if (index == current_) mainWakes_.notify_one();
}

// As its turn makes it: only the decoded samples, the segment where the note sounds, its
// transform, the power spectrum and the estimate.
bool FilesAhead::AnalysePrecisely(int32_t index, WavInfo& wav, const HeaderSeen& header,
                                  AnalysisAhead& found) {
  HugeArray samples;
  PreciseSpectrum precise;
  if (!CreatePreciseSpectrum(wav.SampleCount(), samples, precise)) return false;
  const int32_t decoded = wav.ReadSamples(samples);
  wav.Close();
  if (decoded <= 0) return false;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    jobs_[index].Header = header;
  }
  LoadSegment(samples, decoded, header.SampleRate, precise);
  StageProgress progress([&](int32_t percent) { return StageDone(index, percent); });
  if (!RunPreciseFft(precise, progress)) return false;
  ComputePowerSpectrum(precise);
  found.PreciseFrequency = FindPreciseFrequency(precise);
  return true;
}

bool FilesAhead::StageDone(int32_t index, int32_t percent) {
  const std::lock_guard<std::mutex> guard(lock_);
  Job& job = jobs_[index];
  if (job.Stages < static_cast<int32_t>(job.Percents.size())) job.Percents[job.Stages++] = percent;
  if (job.Now == State::Running) job.Now = State::Started;
  // Only the file whose line is being written is waited for.
  if (index == current_) mainWakes_.notify_one();
  return !stopping_;
}

void FilesAhead::Work() {
  const int32_t count = static_cast<int32_t>(paths_.size());
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    workerWakes_.wait(guard, [&] {
      return stopping_ || (!paused_ && next_ < count && next_ < current_ + kFilesAhead * threads_);
    });
    if (stopping_) return;
    const int32_t index = next_++;
    jobs_[index].Now = State::Running;
    ++running_;
    guard.unlock();
    Analyse(index);
    guard.lock();
    --running_;
    if (paused_) mainWakes_.notify_one();
  }
}

std::optional<HeaderSeen> FilesAhead::WaitStarted(int32_t index) {
  std::unique_lock<std::mutex> guard(lock_);
  if (workers_.empty() || index < 0 || index >= static_cast<int32_t>(jobs_.size())) {
    return std::nullopt;
  }
  current_ = index;
  workerWakes_.notify_all();
  const Job& job = jobs_[index];
  mainWakes_.wait(guard, [&] {
    return job.Now == State::Started || job.Now == State::Done || job.Now == State::NotAhead;
  });
  if (job.Now == State::NotAhead) return std::nullopt;
  return job.Header;
}

std::optional<int32_t> FilesAhead::WaitStage(int32_t index, int32_t stage) {
  std::unique_lock<std::mutex> guard(lock_);
  const Job& job = jobs_[index];
  mainWakes_.wait(guard, [&] {
    return job.Stages > stage || job.Now == State::Done || job.Now == State::NotAhead;
  });
  if (job.Stages > stage) return job.Percents[static_cast<size_t>(stage)];
  return std::nullopt;
}

std::optional<AnalysisAhead> FilesAhead::WaitFound(int32_t index) {
  std::unique_lock<std::mutex> guard(lock_);
  Job& job = jobs_[index];
  mainWakes_.wait(guard, [&] { return job.Now == State::Done || job.Now == State::NotAhead; });
  // This file's analysis is over: the next ones may start.
  current_ = index + 1;
  workerWakes_.notify_all();
  return job.Found;
}

void FilesAhead::Pause() {
  std::unique_lock<std::mutex> guard(lock_);
  paused_ = true;
  mainWakes_.wait(guard, [&] { return running_ == 0; });
}

void FilesAhead::Resume() {
  const std::lock_guard<std::mutex> guard(lock_);
  paused_ = false;
  workerWakes_.notify_all();
}

void FilesAhead::Stop() {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    stopping_ = true;
    workerWakes_.notify_all();
  }
  for (pthread_t worker : workers_) pthread_join(worker, nullptr);
  workers_.clear();
}
