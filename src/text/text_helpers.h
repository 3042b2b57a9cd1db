// Text and number-formatting helpers shared by the whole program. Texts are std::string holding
// code page 437 bytes; positions are 1-based where a routine takes one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kTextCapacity = 255;

// Cuts a text to `capacity` characters, as storing it in a buffer of that size does.
std::string CutText(std::string_view text, size_t capacity = kTextCapacity);

char HexDigit(uint8_t value);
std::string HexWord(uint16_t value);
std::string MakeString(char c, int count);
// Adds fill characters up to `width`; never cuts.
void PadRight(std::string& text, char fill, int width);
// "a" to "z" become "A" to "Z"; everything else stays.
void UpperCase(std::string& text);
// False for an empty prefix or one longer than the text.
bool StartsWith(std::string_view prefix, std::string_view text);
void TrimTrailing(std::string& text, char c);
// Removes trailing blanks only (tabs stay).
void TrimRight(std::string& text);
// Replaces destination characters from `position` (1-based) on; the length stays.
void Overlay(std::string& destination, std::string_view source, int position);
// Inserts blanks directly behind the first "." (in front when there is none) until the text has
// 76 characters.
void WidenAtPeriod(std::string& text);
void ReplaceChar(std::string& text, char oldChar, char newChar);

// A number right-aligned in `width` (wider when it needs it) with exactly `decimals` digits after
// the point (no point for 0), rounded decimally to nearest with halves away from zero.
std::string FormatNumber(long double value, int width, int decimals);
// An integer right-aligned in `width`.
std::string FormatInt(int64_t value, int width);

std::string DateText();  // DD.MM.YY
std::string TimeText();  // HH:MM:SS

// Integer syntax: leading blanks, optional sign, decimal digits or "$" and hex digits, nothing
// after; the magnitude must fit 32-bit signed. Returns 0 when valid, else the 1-based position of
// the first offending character (the text's length + 1 when it ends too early).
int ParseInteger(std::string_view text, int32_t& value);
// Floating-point syntax: leading blanks, optional sign, digits with an optional point and
// fraction (at least one digit), optional exponent "E" with optional sign and digits, nothing
// after. Returns 0 when valid, else the 1-based error position.
int ParseReal(std::string_view text, long double& value);
