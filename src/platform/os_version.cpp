#include "platform/os_version.h"

#include <sys/utsname.h>

namespace {

// Reads one decimal number at *p and moves behind it; values above 255 saturate.
uint8_t ReadNumber(const char*& p) {
  unsigned value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 255) value = 255;
    ++p;
  }
  return static_cast<uint8_t>(value);
}

}  // namespace

OsVersion CurrentOsVersion() {
  OsVersion version;
  struct utsname name {};
  if (uname(&name) != 0) return version;
  const char* p = name.release;
  version.Major = ReadNumber(p);
  if (*p == '.') {
    ++p;
    version.Minor = ReadNumber(p);
  }
  return version;
}
