// Arbitrary command lines (parameters separated by line feeds): the switch lookup and the number
// parsers, checked against what must hold for every input:
// - SwitchPresent is true exactly for a parameter that is the switch in any case;
// - SwitchValue is what follows the first ":" of the last parameter that begins with the switch,
//   upper-cased and at most 255 characters;
// - the integer and real parsers accept exactly their syntax; an accepted value reads back the
//   same from its own decimal (and hexadecimal) text, a refused one names a position in the text.
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/cp437.h"
#include "run/switches.h"
#include "text/text_helpers.h"

namespace {

FUZZ_NOT_TRACED bool IsDigit(char c) { return c >= '0' && c <= '9'; }

FUZZ_NOT_TRACED bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

FUZZ_NOT_TRACED int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The integer syntax: blanks, an optional sign, decimal digits or "$" and hex digits; the magnitude
// within the 32-bit signed range.
FUZZ_NOT_TRACED bool IntegerSyntax(const std::string& text, int64_t& value) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!(hex ? IsHexDigit(text[i]) : IsDigit(text[i]))) return false;
    magnitude = magnitude * (hex ? 16 : 10) + DigitValue(text[i]);
    if (magnitude > (int64_t{1} << 31)) return false;
  }
  if (magnitude > (negative ? (int64_t{1} << 31) : (int64_t{1} << 31) - 1)) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

// The real syntax: blanks, an optional sign, digits with an optional point and fraction (at least
// one digit), an optional exponent with an optional sign and at least one digit.
FUZZ_NOT_TRACED bool RealSyntax(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

void CheckInteger(const std::string& text) {
  int32_t value = 12345;
  const int errorPos = ParseInteger(text, value);
  int64_t expected = 0;
  const bool valid = IntegerSyntax(text, expected);
  FUZZ_CHECK((errorPos == 0) == valid,
             "integer \"" + text + "\": position " + std::to_string(errorPos));
  if (!valid) {
    FUZZ_CHECK(errorPos >= 1 && static_cast<size_t>(errorPos) <= text.size() + 1,
               "integer \"" + text + "\": position " + std::to_string(errorPos));
    return;
  }
  FUZZ_CHECK(value == expected, "integer \"" + text + "\" read as " + std::to_string(value));
  int32_t again = 0;
  FUZZ_CHECK(ParseInteger(std::to_string(value), again) == 0 && again == value,
             "decimal round trip of " + std::to_string(value));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%s$%llX", value < 0 ? "-" : "",
                static_cast<unsigned long long>(value < 0 ? -int64_t{value} : int64_t{value}));
  FUZZ_CHECK(ParseInteger(hex, again) == 0 && again == value,
             std::string("hex round trip of ") + hex);
}

void CheckReal(const std::string& text) {
  long double value = 0;
  const int errorPos = ParseReal(text, value);
  const bool valid = RealSyntax(text);
  FUZZ_CHECK((errorPos == 0) == valid,
             "real \"" + text + "\": position " + std::to_string(errorPos));
  if (!valid) {
    FUZZ_CHECK(errorPos >= 1 && static_cast<size_t>(errorPos) <= text.size() + 1,
               "real \"" + text + "\": position " + std::to_string(errorPos));
    return;
  }
  if (value != value || value > LDBL_MAX || value < -LDBL_MAX) return;
  // Enough digits to name the value exactly, in the syntax the parser reads.
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.*LE", LDBL_DECIMAL_DIG - 1, value);
  long double again = 0;
  FUZZ_CHECK(ParseReal(shown, again) == 0 && again == value,
             "real \"" + text + "\" does not read back from " + shown);
  // The switch's value is stored as a 32-bit float: every value becomes one without trouble.
  volatile float stored = static_cast<float>(value);
  (void)stored;
}

bool HasLowerCase(const std::string& text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

void CheckSwitches() {
  for (const char* name : {"/W", "/DB"}) {
    bool expected = false;
    for (const std::string& parameter : Parameters) {
      std::string upper = parameter;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      expected = expected || upper == name;
    }
    FUZZ_CHECK(SwitchPresent(name) == expected, std::string("SwitchPresent ") + name);
  }
  for (const std::string name : {"/S", "/TF", "/TN"}) {
    std::string expected;
    for (const std::string& parameter : Parameters) {
      if (parameter.size() < 3 || parameter[0] != '/') continue;
      bool starts = parameter.size() >= name.size();
      for (size_t i = 0; starts && i < name.size(); ++i) {
        starts = (parameter[i] & ~0x20) == name[i] || parameter[i] == name[i];
      }
      const size_t colon = parameter.find(':');
      if (starts && colon != std::string::npos) expected = parameter.substr(colon + 1);
    }
    UpperCase(expected);
    expected = expected.substr(0, 255);
    const std::string value = SwitchValue(name);
    FUZZ_CHECK(value == expected, "SwitchValue " + name + " is \"" + value + "\"");
    FUZZ_CHECK(!HasLowerCase(value), "SwitchValue " + name + " not upper-cased");
    CheckInteger(value);
    CheckReal(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  const std::string input(reinterpret_cast<const char*>(data), size);
  Parameters.clear();
  size_t start = 0;
  for (;;) {
    const size_t end = input.find('\n', start);
    const std::string piece = input.substr(start, end == std::string::npos ? end : end - start);
    Parameters.push_back(Cp437FromUtf8(piece));
    CheckInteger(piece);
    CheckReal(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  CheckSwitches();
  return 0;
}
