/*
 * Checks conversion between UTF-8 and code page 437: known program texts convert both ways, every
 * printable byte survives a trip through UTF-8 and back, control bytes pass unchanged into UTF-8,
 * and UTF-8 with no code page 437 character, or malformed UTF-8, becomes question marks.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437Test, ProgramTextsRoundTrip) {
  struct Case {
    const char* utf8;
    const char* cp437;
  };
  const Case kCases[] = {
      {"Fehler: Ungültige Daten", "Fehler: Ung\x81ltige Daten"},
      {"äöüÄÖÜß", "\x84\x94\x81\x8E\x99\x9A\xE1"},
      {"Größe außerhalb",
       "Gr\x94\xE1"
       "e au\xE1"
       "erhalb"},
      {"╒═╡│┴┬╧╛", "\xD5\xCD\xB5\xB3\xC1\xC2\xCF\xBE"},
      {"░▒▓█ ±°²√π", "\xB0\xB1\xB2\xDB \xF1\xF8\xFD\xFB\xE3"},
      {"₧µ∙·εΩ", "\x9E\xE6\xF9\xFA\xEE\xEA"},
      {"\xC2\xA0", "\xFF"},  // the no-break space is the last character
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Cp437FromUtf8(c.utf8), c.cp437) << c.utf8;
    EXPECT_EQ(Utf8FromCp437(c.cp437), c.utf8) << c.utf8;
  }
}

TEST(Cp437Test, EveryPrintableCharacterRoundTrips) {
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;
    const std::string cp437(1, static_cast<char>(byte));
    const std::string utf8 = Utf8FromCp437(cp437);
    // Only the return trip is compared, so any UTF-8 that Utf8FromCp437 picks passes as long as it
    // maps back to the same single byte.
    EXPECT_EQ(Cp437FromUtf8(utf8), cp437) << "byte " << byte;
  }
}

TEST(Cp437Test, ControlBytesPassToTheTerminalUnchanged) {
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls += static_cast<char>(byte);
  controls += '\x7F';
  EXPECT_EQ(Utf8FromCp437(controls), controls);
}

TEST(Cp437Test, OutsideTextBecomesQuestionMarks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp437;
  };
  const Case kCases[] = {
      {"escape sequence", "\x1b[2Jx", "?[2Jx"},
      {"tab, line ends, NUL, DEL", std::string("a\tb\r\n\0\x7F", 7), "a?b????"},
      {"C1 control",
       "\xC2\x9B"
       "1m",
       "?1m"},
      {"euro sign", "5 €", "5 ?"},
      {"four-byte character", "a😀b", "a?b"},
      {"glyph of a control code", "☺♥→", "???"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"sequence cut by the end", "ab\xC3", "ab?"},
      {"sequence cut by a character",
       "\xE2\x94"
       "A",
       "?A"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"overlong three bytes", "\xE0\x80\xAF", "???"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"invalid byte", "\xFF\xFE", "??"},
  };
  // Control bytes pass unchanged into UTF-8 but not back: tab, ESC and NUL each become '?' here.
  // Overlong forms, surrogates and code points above U+10FFFF give one '?' per byte, but a
  // sequence cut short gives a single '?', as "\xE2\x94" before A shows.
  for (const auto& c : kCases) EXPECT_EQ(Cp437FromUtf8(c.utf8), c.cp437) << c.name;
}

}  // namespace
