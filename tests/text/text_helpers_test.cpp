/*
 * Unit tests for the text helpers, each a table of inputs and the exact strings or error positions
 * expected. They pin down hex words, padding and trimming, upper-casing, widening at a period,
 * fixed-width numbers, the date and time texts under a fixed clock, and integer and real parsing.
 * A failing case prints its input through the `<<` message.
 */
#include "text/text_helpers.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(TextHelpers, HexWord) {
  EXPECT_EQ(HexWord(0), "0000");
  EXPECT_EQ(HexWord(65535), "FFFF");
  // Four upper-case digits, zero-padded: 676 is 0x2A4.
  EXPECT_EQ(HexWord(676), "02A4");
}

TEST(TextHelpers, PadTrimUpperStartsWith) {
  std::string empty;
  PadRight(empty, ' ', 12);
  EXPECT_EQ(empty, std::string(12, ' '));
  std::string longer = "ABCDEFGHIJKLMN";
  PadRight(longer, ' ', 12);
  // Padding never shortens: a 14-character text stays as it is at width 12.
  EXPECT_EQ(longer, "ABCDEFGHIJKLMN");

  std::string mixed = "ab\x84\x94\x81\xE1z/w";  // umlauts and sharp s in code page 437
  UpperCase(mixed);
  // Only ASCII letters change; bytes above 127 and '/' stay as they are.
  EXPECT_EQ(mixed, "AB\x84\x94\x81\xE1Z/W");

  EXPECT_TRUE(StartsWith("/W", "/W"));
  // An empty pair gives false, and "/WX" against "/W" gives false too.
  EXPECT_FALSE(StartsWith("", ""));
  EXPECT_FALSE(StartsWith("/WX", "/W"));

  std::string blanks = "   ";
  TrimRight(blanks);
  EXPECT_EQ(blanks, "");
  std::string tab = "a\t";
  TrimRight(tab);
  // Only blanks are trimmed; a trailing tab stays.
  EXPECT_EQ(tab, "a\t");
}

TEST(TextHelpers, WidenAtPeriod) {
  std::string text = "ab.cd";
  WidenAtPeriod(text);
  // Blanks go after the first period until the text is 76 characters long (5 + 71). Without a
  // period they go in front, and a text of 76 characters is unchanged.
  EXPECT_EQ(text, "ab." + std::string(71, ' ') + "cd");
  std::string noDot = "abc";
  WidenAtPeriod(noDot);
  EXPECT_EQ(noDot, std::string(73, ' ') + "abc");
  std::string full(76, 'x');
  WidenAtPeriod(full);
  EXPECT_EQ(full, std::string(76, 'x'));
  std::string two = "a.b.c";
  WidenAtPeriod(two);
  EXPECT_EQ(two, "a." + std::string(71, ' ') + "b.c");
}

TEST(TextHelpers, FormatNumber) {
  struct Case {
    long double Value;
    int Width;
    int Decimals;
    const char* Expected;
  };
  const Case kCases[] = {
      {440.0f, 9, 4, " 440.0000"},
      {45000.0f, 9, 4, "45000.0000"},
      {261.6256f, 9, 4, " 261.6256"},
      {16537.5f, 5, 0, "16538"},  // halves go up
      {16536.5f, 5, 0, "16537"},
      {269.165f, 5, 0, "  269"},
      {44100.004f, 5, 0, "44100"},
      {0.0, 5, 0, "    0"},
      {123456.0, 3, 0, "123456"},
      {0.25, 0, 1, "0.3"},
      {1.05, 0, 1, "1.1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatNumber(c.Value, c.Width, c.Decimals), c.Expected) << (double)c.Value;
  }
  // FormatInt right-aligns in the width and counts the sign, so -7 gives " -7".
  EXPECT_EQ(FormatInt(0, 3), "  0");
  EXPECT_EQ(FormatInt(1024, 3), "1024");
  EXPECT_EQ(FormatInt(-7, 3), " -7");
}

TEST(TextHelpers, DateAndTime) {
  struct Case {
    LocalDateTime When;
    const char* Date;
    const char* Time;
  };
  const Case kCases[] = {
      {{1999, 12, 31, 9, 5, 7}, "31.12.99", "09:05:07"},
      {{2000, 1, 1, 23, 59, 59}, "01.01.00", "23:59:59"},
      {{1998, 2, 1, 0, 0, 0}, "01.02.98", "00:00:00"},
      {{2100, 2, 1, 12, 0, 0}, "01.02.10", "12:00:00"},
  };
  for (const Case& c : kCases) {
    // The clock reads from c.When, which stays alive for the whole loop. Passing nullptr
    // afterwards gives later tests the real clock again.
    OverrideClockForTest(&c.When);
    EXPECT_EQ(DateText(), c.Date);
    EXPECT_EQ(TimeText(), c.Time);
  }
  OverrideClockForTest(nullptr);
}

TEST(TextHelpers, ParseInteger) {
  struct Case {
    const char* Text;
    int ErrorPos;
    int32_t Value;
  };
  const Case kCases[] = {
      {"3", 0, 3},          {"+12", 0, 12},     {"-2", 0, -2},      {"  7", 0, 7},
      {"$1F", 0, 31},       {"-$10", 0, -16},   {"$ff", 0, 255},    {"ABC", 1, 0},
      {"+", 2, 0},          {"$", 2, 0},        {"1X", 2, 0},       {"12 ", 3, 0},
      {"2147483647", 0, 2147483647},            {"-2147483648", 0, INT32_MIN},
      {"2147483648", 10, 0}, {"", 1, 0},
  };
  for (const Case& c : kCases) {
    int32_t value = 0;
    // ParseInteger returns 0 on success, or else the 1-based position where parsing failed. That
    // position is past the end for a lone "+" or "$", and is 10 when the tenth digit overflows the
    // 32-bit range. Leading blanks are accepted, trailing ones are not, and "$" introduces hex
    // digits in either case after an optional sign.
    EXPECT_EQ(ParseInteger(c.Text, value), c.ErrorPos) << c.Text;
    if (c.ErrorPos == 0) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

TEST(TextHelpers, ParseReal) {
  struct Case {
    const char* Text;
    bool Valid;
    double Value;
  };
  const Case kCases[] = {
      {"440", true, 440.0},   {"1E3", true, 1000.0}, {"1e3", true, 1000.0}, {".5", true, 0.5},
      {"5.", true, 5.0},      {"-5", true, -5.0},    {" 2.5E-1", true, 0.25}, {"", false, 0},
      {".", false, 0},        {"1E", false, 0},      {"1,5", false, 0},     {"ABC", false, 0},
      {"1E+", false, 0},      {"440HZ", false, 0},
  };
  for (const Case& c : kCases) {
    long double value = 0;
    // Success is a return of 0. A comma is no decimal point, an exponent needs digits, and
    // trailing letters fail.
    EXPECT_EQ(ParseReal(c.Text, value) == 0, c.Valid) << c.Text;
    if (c.Valid) {
      // EXPECT_DOUBLE_EQ allows a few units in the last place, so 2.5E-1 matches 0.25.
      EXPECT_DOUBLE_EQ(static_cast<double>(value), c.Value) << c.Text;
    }
  }
}
