// Arbitrary RTE.TXT texts (the first two bytes are the exit code looked up, little-endian; the
// rest is the file): the lookup of the error report against a plain reading of the line format,
// and the report's box built from what it found. What must hold for every input:
// - the description and the reason letter are those of the first line whose number matches the
//   code in its low 8 bits, else of the last line read; "." and "X" when a number is not valid or
//   the file holds no line;
// - every row of the box is 80 characters wide, except the description's row when the description
//   is longer than 76 characters; the reason row is one of the five.
#include <string>
#include <vector>

#include "diag/fatal_report.h"
#include "diag/program_info.h"
#include "fuzz_support.h"

namespace {

constexpr char kEnd = 26;

struct Found {
  std::string Description = ".";
  char Letter = 'X';
};

// The line format read straight from the text: the end of the file is its physical end or the
// first character of code 26.
class Reference {
 public:
  explicit Reference(std::string text) : text_(std::move(text)) {
    size_t mark = text_.find(kEnd);
    if (mark != std::string::npos) text_.resize(mark);
  }

  FUZZ_NOT_TRACED Found Lookup(int16_t code) {
    position_ = 0;
    Found found;
    bool lineRead = false;
    std::string german, english;
    char letter = 'X';
    while (position_ < text_.size()) {
      while (position_ < text_.size() && Code(position_) <= 32) ++position_;
      std::string token;
      while (token.size() < 32 && position_ < text_.size() && Code(position_) > 32) {
        token += text_[position_++];
      }
      long long number = 0;
      if (!Number(token, number)) return Found();
      Next();
      letter = Next();
      Next();
      german = Text();
      english = Text();
      SkipLine();
      lineRead = true;
      if ((number & 255) == code) break;
    }
    if (!lineRead) return found;
    found.Description = Trimmed(german) + "." + Trimmed(english);
    found.Letter = letter;
    return found;
  }

 private:
  unsigned char Code(size_t at) const { return static_cast<unsigned char>(text_[at]); }

  char Next() { return position_ < text_.size() ? text_[position_++] : kEnd; }

  // Up to 45 characters, fewer when the line (CR or LF) or the file ends first.
  std::string Text() {
    std::string text;
    while (text.size() < 45 && position_ < text_.size() && text_[position_] != '\r' &&
           text_[position_] != '\n') {
      text += text_[position_++];
    }
    return text;
  }

  void SkipLine() {
    while (position_ < text_.size()) {
      char c = text_[position_++];
      if (c == '\n') return;
      if (c == '\r') {
        if (position_ < text_.size() && text_[position_] == '\n') ++position_;
        return;
      }
    }
  }

  // A decimal number with an optional sign, within 32-bit signed range; empty reads as 0.
  static bool Number(const std::string& token, long long& value) {
    value = 0;
    if (token.empty()) return true;
    size_t i = token[0] == '+' || token[0] == '-' ? 1 : 0;
    if (i == token.size()) return false;
    for (size_t k = i; k < token.size(); ++k) {
      if (token[k] < '0' || token[k] > '9') return false;
      value = value * 10 + (token[k] - '0');
      if (value > 2147483648LL) return false;
    }
    if (token[0] == '-') value = -value;
    return value >= -2147483648LL && value <= 2147483647LL;
  }

  static std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  std::string text_;
  size_t position_ = 0;
};

void CheckBox(const RunTimeErrorText& found, int16_t code) {
  BoxValues values;
  values.Description = found.Description;
  values.ReasonLetter = found.ReasonLetter;
  values.ExitCode = code;
  values.AddressText = "0000:0000";
  values.OsMajor = 6;
  values.OsMinor = 22;
  values.Title = "ZOK Samplestimmer 1.0";
  std::string rows[23];
  BuildReportBox(values, rows);
  // The five reason rows, as the box shows them for the letters that select them.
  static std::vector<std::string> reasonRows = [] {
    std::vector<std::string> reasons;
    for (char letter : {'B', 'T', 'H', 'N', 'X'}) {
      BoxValues v;
      v.ReasonLetter = letter;
      v.AddressText = "0000:0000";
      std::string r[23];
      BuildReportBox(v, r);
      reasons.push_back(r[9]);
    }
    return reasons;
  }();
  for (int i = 0; i < 23; ++i) {
    const size_t expected =
        i == 6 && found.Description.size() > 76 ? found.Description.size() + 4 : size_t{80};
    // The exit code takes more room than its field of 3 when it needs it.
    const size_t slack =
        i == 18 && (code > 999 || code < -99) ? std::to_string(code).size() - 3 : 0;
    FUZZ_CHECK(rows[i].size() == expected + slack, "row " + std::to_string(i + 1) + " has " +
                                                       std::to_string(rows[i].size()) +
                                                       " characters: " + rows[i]);
  }
  bool known = false;
  for (const std::string& reason : reasonRows) known = known || rows[9] == reason;
  FUZZ_CHECK(known, "reason row: " + rows[9]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ProgramInfo.ProgramDir = ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return -1;
  const int16_t code = static_cast<int16_t>(data[0] | data[1] << 8);
  const std::string path = ScratchDir() + "RTE.TXT";
  WriteScratchFile(path, data + 2, size - 2);
  Reference reference(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  for (int16_t lookedUp : {code, int16_t{200}, static_cast<int16_t>(code & 255)}) {
    const RunTimeErrorText found = LookupRunTimeError(lookedUp);
    const Found expected = reference.Lookup(lookedUp);
    FUZZ_CHECK(found.Description == expected.Description && found.ReasonLetter == expected.Letter,
               "code " + std::to_string(lookedUp) + ": \"" + found.Description + "\" " +
                   found.ReasonLetter + ", expected \"" + expected.Description + "\" " +
                   expected.Letter);
    CheckBox(found, lookedUp);
  }
  return 0;
}
