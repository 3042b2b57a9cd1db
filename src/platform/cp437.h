// Conversion between the program's texts (code page 437, one byte a character) and the UTF-8 of
// Linux: arguments and file names come in as UTF-8, the console writes UTF-8.
#pragma once

#include <string>
#include <string_view>

// Code page 437 text to UTF-8, for the terminal. Bytes 0 to 31 and 127 pass through unchanged.
std::string Utf8FromCp437(std::string_view cp437);
// One code page 437 character as UTF-8 into `out` (room for 3 bytes); returns the number of bytes.
// Allocates nothing, for the console's use inside signal handlers.
int Utf8FromCp437Char(unsigned char c, char* out);

// UTF-8 to code page 437. A character that code page 437 lacks, an invalid UTF-8 sequence and
// every control character (0 to 31, 127) become "?", so that text taken from outside can never
// send escape sequences to the terminal.
std::string Cp437FromUtf8(std::string_view utf8);

// Shorthand for the program's own literal texts, which the source holds in UTF-8.
inline std::string Cp(std::string_view utf8) { return Cp437FromUtf8(utf8); }
