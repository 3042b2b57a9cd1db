#include "platform/cp437.h"

#include <cstdint>

namespace {

// The characters 128 to 255 of code page 437; 0 to 127 are ASCII.
constexpr uint16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr char kUnmappable = '?';

// The code page 437 byte of a Unicode character, or -1. Only printable characters map: the
// glyphs that code page 437 shows for control codes (smileys, arrows, the house) are not
// returned as control bytes, which would reach the terminal as such.
int Cp437Byte(uint32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<int>(codePoint);
  if (codePoint < 0xA0) return -1;
  for (int i = 0; i < 128; ++i) {
    if (kHighHalf[i] == codePoint) return 0x80 + i;
  }
  return -1;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

int Utf8FromCp437Char(unsigned char c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  const uint32_t codePoint = kHighHalf[c - 0x80];
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 3;
}

std::string Utf8FromCp437(std::string_view cp437) {
  std::string utf8;
  utf8.reserve(cp437.size());
  char buffer[3];
  for (char c : cp437)
    utf8.append(buffer, Utf8FromCp437Char(static_cast<unsigned char>(c), buffer));
  return utf8;
}

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string cp437;
  cp437.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      cp437 += (lead < 0x20 || lead == 0x7F) ? kUnmappable : static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must lie in (this rules out
    // overlong forms, surrogates and values above U+10FFFF).
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    uint32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // An invalid sequence becomes one "?" for its longest valid beginning (at least one byte);
    // the byte that broke it starts the next character.
    size_t taken = 1;
    bool valid = length > 0;
    for (int k = 1; valid && k < length; ++k) {
      if (i + k >= utf8.size()) {
        valid = false;
        break;
      }
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      const bool inRange = k == 1 ? (next >= low && next <= high) : IsContinuation(next);
      if (!inRange) {
        valid = false;
        break;
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
      ++taken;
    }
    if (!valid) {
      cp437 += kUnmappable;
      i += taken;
      continue;
    }
    const int byte = Cp437Byte(codePoint);
    cp437 += byte < 0 ? kUnmappable : static_cast<char>(byte);
    i += length;
  }
  return cp437;
}
