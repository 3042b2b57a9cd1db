/*
 * Checks how SplitPattern divides a file argument into directory, name and extension.
 */
#include "run/batch.h"

#include <gtest/gtest.h>

TEST(SplitPattern, Parts) {
  struct Case {
    const char* Argument;
    const char* Directory;
    const char* Name;
    const char* Extension;
  };
  // Backslashes become slashes in the directory, a missing extension defaults to ".WAV" (even for
  // "*.*"), a trailing dot stays as the extension, a dot inside the directory starts no extension,
  // and "c:" stays in the name.
  const Case kCases[] = {
      {"PIANO", "", "PIANO", ".WAV"},
      {"*.*", "", "*", ".WAV"},
      {"*.SMP", "", "*", ".SMP"},
      {"PIANO.", "", "PIANO", "."},
      {"SOUNDS\\*", "SOUNDS/", "*", ".WAV"},
      {"SOUNDS\\", "SOUNDS/", "", ".WAV"},
      {"a/b.c/x*.wav", "a/b.c/", "x*", ".wav"},
      // Nothing is cut: a long name keeps all of its characters.
      {"ABCDEFGHIJ.WAVE", "", "ABCDEFGHIJ", ".WAVE"},
      {"c:piano", "", "c:piano", ".WAV"},
      {"/W", "/", "W", ".WAV"},
  };
  for (const Case& c : kCases) {
    PatternParts parts = SplitPattern(c.Argument);
    EXPECT_EQ(parts.Directory, c.Directory) << c.Argument;
    EXPECT_EQ(parts.Name, c.Name) << c.Argument;
    EXPECT_EQ(parts.Extension, c.Extension) << c.Argument;
  }
}
