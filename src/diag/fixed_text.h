// A text in a buffer of fixed capacity, for the code that runs after a crash signal and must not
// allocate: what does not fit is cut, as storing it in a text of that capacity does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

template <size_t Capacity>
class FixedText {
 public:
  void Add(std::string_view text) {
    for (char c : text) Add(c);
  }
  void Add(char c) {
    if (length_ < Capacity) {
      text_[length_++] = c;
    } else {
      cut_ = true;
    }
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Add(c);
  }
  // A signed decimal number right-aligned in `width` (wider when it needs it).
  void AddNumber(int64_t value, int width) {
    char digits[24];
    int count = 0;
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[count++] = '-';
    Repeat(' ', width - count);
    while (count > 0) Add(digits[--count]);
  }
  // Inserts `count` copies of `c` before position `at` (0-based); what no longer fits is cut.
  void Insert(size_t at, char c, size_t count) {
    if (at > length_) at = length_;
    size_t newLength = length_ + count;
    if (newLength > Capacity) {
      newLength = Capacity;
      cut_ = true;
    }
    for (size_t to = newLength; to-- > at + count;) text_[to] = text_[to - count];
    for (size_t i = at; i < at + count && i < newLength; ++i) text_[i] = c;
    length_ = newLength;
  }
  void CutTo(size_t length) {
    if (length < length_) length_ = length;
  }
  char& operator[](size_t i) { return text_[i]; }
  size_t Size() const { return length_; }
  bool Cut() const { return cut_; }
  std::string_view View() const { return std::string_view(text_, length_); }
  // The text ended by a NUL, for a path.
  const char* CString() {
    text_[length_] = '\0';
    return text_;
  }

 private:
  char text_[Capacity + 1];
  size_t length_ = 0;
  bool cut_ = false;
};
