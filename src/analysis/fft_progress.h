// How a long transform tells whoever started it how far it has come, and learns whether to go on.
#pragma once

#include <cstdint>

class FftProgress {
 public:
  // Called after each stage of the transform with that stage's progress value (ProgressPercent);
  // false stops the transform there.
  virtual bool Stage(int32_t percent) = 0;

 protected:
  ~FftProgress() = default;
};
