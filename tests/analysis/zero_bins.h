// A spectrum array for the analysis tests whose elements the test sets one by one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "analysis/huge_array.h"

// An array of Count n, every element 0 (the spare one included).
class Bins {
 public:
  explicit Bins(int32_t n) {
    EXPECT_TRUE(array.Init(n));
    for (int32_t k = 0; k <= n; ++k) array.Put(k, Complex{0.0f, 0.0f});
  }
  ~Bins() { array.Done(); }
  Bins(const Bins&) = delete;
  Bins& operator=(const Bins&) = delete;
  HugeArray array;
};
