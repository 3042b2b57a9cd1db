/*
 * Implements the shared text helpers: cutting, padding, overlaying and case changes on code page
 * 437 strings, fixed-width number formatting with decimal half-away rounding, DD.MM.YY and
 * HH:MM:SS stamps built from the local clock, and integer and real parsers that report the 1-based
 * position of the first bad character. PadRight rests on MakeString and Overlay, and the date and
 * time texts rest on FormatNumber.
 */
#include "text/text_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

std::string CutText(std::string_view text, size_t capacity) {
  return std::string(text.substr(0, capacity));
}

char HexDigit(uint8_t value) { return "0123456789ABCDEF"[value & 15]; }

// Four digits, most significant first: 0x1A2B gives "1A2B".
std::string HexWord(uint16_t value) {
  std::string text;
  text += HexDigit(static_cast<uint8_t>(value / 4096));
  text += HexDigit(static_cast<uint8_t>((value % 4096) / 256));
  text += HexDigit(static_cast<uint8_t>((value % 256) / 16));
  text += HexDigit(static_cast<uint8_t>(value % 16));
  return text;
}

std::string MakeString(char c, int count) { return std::string(count > 0 ? count : 0, c); }

void PadRight(std::string& text, char fill, int width) {
  if (static_cast<int>(text.size()) >= width) return;
  // A full-width run of fill with the text laid over its start, so "AB" padded with '.' to 5
  // becomes "AB...".
  std::string padded = MakeString(fill, width);
  Overlay(padded, text, 1);
  text = padded;
}

void UpperCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool StartsWith(std::string_view prefix, std::string_view text) {
  if (prefix.empty() || prefix.size() > text.size()) return false;
  return text.substr(0, prefix.size()) == prefix;
}

void TrimTrailing(std::string& text, char c) {
  while (!text.empty() && text.back() == c) text.pop_back();
}

void TrimRight(std::string& text) { TrimTrailing(text, ' '); }

void Overlay(std::string& destination, std::string_view source, int position) {
  for (size_t i = 0; i < source.size(); ++i) {
    size_t at = static_cast<size_t>(position - 1) + i;
    if (at < destination.size()) destination[at] = source[i];
  }
}

void WidenAtPeriod(std::string& text) {
  if (text.size() >= 76) return;
  size_t dot = text.find('.');
  size_t at = dot == std::string::npos ? 0 : dot + 1;
  // Inserts exactly the missing count: a 70-character text gets 6 blanks.
  text.insert(at, 76 - text.size(), ' ');
}

void ReplaceChar(std::string& text, char oldChar, char newChar) {
  for (char& c : text) {
    if (c == oldChar) c = newChar;
  }
}

std::string FormatInt(int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

std::string FormatNumber(long double value, int width, int decimals) {
  std::string digits;
  if (!std::isfinite(value)) {
    digits = std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  } else {
    // Scale to an integer count of the last shown digit. For the stored 32-bit floats and the few
    // decimals shown the product is exact in extended precision, so an exact half is seen as one.
    long double scaled = std::fabs(value) * std::pow(10.0L, decimals);
    if (scaled < 9.0e18L) {
      long double whole = std::floor(scaled);
      // Halves round up on the magnitude, hence away from zero: 2.5 with 0 decimals gives 3.
      if (scaled - whole >= 0.5L) whole += 1.0L;
      uint64_t units = static_cast<uint64_t>(whole);
      std::string text = std::to_string(units);
      if (decimals > 0) {
        // Leading zeros leave one digit before the point: units 5 with 2 decimals becomes "005",
        // then "0.05".
        if (static_cast<int>(text.size()) <= decimals) {
          text.insert(0, decimals + 1 - text.size(), '0');
        }
        // Split and joined rather than inserted in place: g++ 12 at -O3 sees a false overlap in
        // an insert into the middle of the string (-Wrestrict).
        size_t point = text.size() - decimals;
        text = text.substr(0, point) + '.' + text.substr(point);
      }
      // A value that rounds to zero loses its sign, so -0.001 with 2 decimals prints "0.00".
      bool negative = value < 0 && units != 0;
      digits = negative ? "-" + text : text;
    } else {
      // Magnitudes too large for the integer path use printf's own rounding instead.
      char buffer[128];
      std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, value);
      digits = buffer;
    }
  }
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

namespace {

std::string TwoDigitsJoined(int a, int b, int c, char separator) {
  std::string text = FormatNumber(a, 2, 0) + separator + FormatNumber(b, 2, 0) + separator +
                     FormatNumber(c, 2, 0);
  text = CutText(text, 8);
  // The width-2 fields are blank-padded, so 5 first becomes " 5" and then "05".
  ReplaceChar(text, ' ', '0');
  return text;
}

}  // namespace

std::string DateText() {
  LocalDateTime now = CurrentLocalDateTime();
  // 2024 gives 24 and 1999 gives 99.
  int yearOfCentury = now.Year >= 2000 ? now.Year - 2000 : now.Year - 1900;
  return TwoDigitsJoined(now.Day, now.Month, yearOfCentury, '.');
}

std::string TimeText() {
  LocalDateTime now = CurrentLocalDateTime();
  return TwoDigitsJoined(now.Hour, now.Minute, now.Second, ':');
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int ParseInteger(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  size_t firstDigit = i;
  int64_t magnitude = 0;
  // One more on the negative side, so -2147483648 is accepted while 2147483648 is not.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < text.size(); ++i) {
    int digit = base == 16 ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0'
                                                                                 : -1);
    // "$1G" stops at 'G', the third character, and returns 3.
    if (digit < 0) return static_cast<int>(i) + 1;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return static_cast<int>(i) + 1;
  }
  // No digits after sign or "$": "-" returns 2, one past its end.
  if (i == firstDigit) return static_cast<int>(i) + 1;
  // The magnitude was held in 64 bits, so negating the limit cannot overflow.
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return 0;
}

int ParseReal(std::string_view text, long double& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissaStart = i;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  }
  // No digit in the mantissa: "." returns 2.
  if (!digits) return static_cast<int>(i == mantissaStart ? i : i) + 1;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An "E" needs digits: "1.5E" returns 5.
    if (i == exponentStart) return static_cast<int>(i) + 1;
  }
  if (i != text.size()) return static_cast<int>(i) + 1;
  // Only after the whole syntax has been checked is the text from the sign on handed to strtold.
  std::string number(text.substr(start, i - start));
  char* end = nullptr;
  value = std::strtold(number.c_str(), &end);
  return 0;
}
