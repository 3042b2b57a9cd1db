// The operating system's version as a major and a minor number (0 to 255 each): on Linux the first
// two numbers of the kernel release.
#pragma once

#include <cstdint>

struct OsVersion {
  uint8_t Major = 0;
  uint8_t Minor = 0;
};

OsVersion CurrentOsVersion();
