// The analysis of the files that follow (in analysis and in precise mode), done on other threads
// while the main thread reports and writes the current one. A file is read without a lock and
// without write access, its arrays are made only when they fit beside those of the files being
// analysed (the same memory check as on the file's own turn), and nothing is written or shown: what
// it found waits for the file's turn, when the main thread opens the file as always, compares the
// header it reads with the one seen ahead and shows the stages as if they happened then.
#pragma once

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

struct WavInfo;

// The header fields an analysis depends on, as read ahead.
struct HeaderSeen {
  FileIdentity Identity;
  int32_t RiffSize = 0;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  int32_t SampleRate = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  int32_t FormatSize = 0;
  int64_t FormatOffset = 0;
  int32_t DataSize = 0;
  int32_t DataOffset = 0;
  bool operator==(const HeaderSeen&) const = default;
};

// What the analysis of a file found after its transform, for its report line.
struct AnalysisAhead {
  int32_t PeakBin = 0;
  // At the peak (shown), and after the chord root may have replaced it (decided on).
  float PeakFrequency = 0.0f;
  float MeasuredFrequency = 0.0f;
  bool InTune = false;
  // Precise mode: the estimate, 0 when the segment holds no tone.
  double PreciseFrequency = 0.0;
};

// The fields of an open file's header that an analysis ahead compares.
HeaderSeen HeaderSeenIn(const WavInfo& wav);

// The number of files analysed at the same time: ZOK_THREADS (1 to 64) when set; else 1 when
// standard input is a terminal (where ESC may stop a transform) and one per processor when it is
// not. 1 means one file at a time, on the main thread.
int32_t FileThreads();

class FilesAhead {
 public:
  // paths: the run's files in order; `threads` files are analysed at the same time (at least 2,
  // or nothing is started).
  FilesAhead(std::vector<std::string> paths, int32_t threads);
  ~FilesAhead();
  FilesAhead(const FilesAhead&) = delete;
  FilesAhead& operator=(const FilesAhead&) = delete;

  // Waits until the transform of file `index` has done its first stage ahead, and answers the
  // header it was read with; nothing when the file is not analysed ahead (it could not be read,
  // had no samples, its arrays did not fit beside the others', ...): the main thread then
  // analyses it itself between Pause and Resume. Files are asked for in rising order.
  std::optional<HeaderSeen> WaitStarted(int32_t index);
  // The progress value of the transform's stage number `stage` (from 0), waiting for it; nothing
  // once the transform has ended without it.
  std::optional<int32_t> WaitStage(int32_t index, int32_t stage);
  // What the analysis found, waiting for it; nothing only when the run is being stopped.
  std::optional<AnalysisAhead> WaitFound(int32_t index);
  // Lets the analyses under way finish (giving their arrays back) and starts no new one until
  // Resume, so that the main thread's own analysis meets the memory as if it were alone.
  void Pause();
  void Resume();
  // Stops every analysis under way at its next stage and ends the threads.
  void Stop();

 private:
  enum class State : uint8_t { Waiting, Running, Started, Done, NotAhead };
  struct Job {
    State Now = State::Waiting;
    HeaderSeen Header;
    // The stages' progress values so far: no more than a transform has stages, held in the job
    // itself (a small block each file's worker allocated and the run kept would be left among the
    // freed arrays and keep the heap from reusing their room).
    std::array<int32_t, 32> Percents{};
    int32_t Stages = 0;
    std::optional<AnalysisAhead> Found;
  };
  void Work();
  void Analyse(int32_t index);
  // Precise mode's analysis of the open file `wav` (its header seen as `header`); false when it
  // is not made ahead.
  bool AnalysePrecisely(int32_t index, WavInfo& wav, const HeaderSeen& header,
                        AnalysisAhead& found);
  // Called by a transform after each stage (under no lock); false stops it.
  bool StageDone(int32_t index, int32_t percent);

  std::vector<std::string> paths_;
  int32_t threads_;
  std::mutex lock_;
  // The main thread waits on the one (for the file whose line it writes, and for a pause), the
  // workers on the other (for the main thread to move on, resume or stop).
  std::condition_variable mainWakes_;
  std::condition_variable workerWakes_;
  std::vector<Job> jobs_;
  int32_t next_ = 0;     // the next file to start
  int32_t current_ = 0;  // the main thread's file
  int32_t running_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  std::vector<pthread_t> workers_;
};
