// Arbitrary patterns and names (pattern, a NUL, the name): the wildcard matcher, the split of the
// pattern argument and the display form of a name, checked against what must hold for every input:
// - WildcardMatch agrees with a plain dynamic-programming matcher ("*" any run, "?" one character,
//   ASCII letters in any case) and finishes in time proportional to pattern times name;
// - SplitPattern gives a directory ending with "/", a name without "/" or ".", an extension that
//   begins with "." (".WAV" when it was missing or ".*"), and together they are the argument;
// - a name converted for display holds no control character and converts back unchanged.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "run/batch.h"

namespace {

FUZZ_NOT_TRACED char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

FUZZ_NOT_TRACED bool ReferenceMatch(const std::string& pattern, const std::string& name) {
  // matches[j]: the pattern so far matches the first j characters of the name.
  static std::vector<char> matches;
  static std::vector<char> next;
  matches.assign(name.size() + 1, 0);
  matches[0] = 1;
  for (char p : pattern) {
    next.assign(name.size() + 1, 0);
    if (p == '*') {
      bool any = false;
      for (size_t j = 0; j <= name.size(); ++j) {
        any = any || matches[j];
        next[j] = any;
      }
    } else {
      for (size_t j = 1; j <= name.size(); ++j) {
        next[j] = matches[j - 1] && (p == '?' || Lower(p) == Lower(name[j - 1]));
      }
    }
    matches.swap(next);
  }
  return matches[name.size()];
}

void CheckSplit(const std::string& argument) {
  const PatternParts parts = SplitPattern(argument);
  std::string normalized = argument;
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  FUZZ_CHECK(parts.Directory.empty() || parts.Directory.back() == '/',
             "directory " + parts.Directory);
  FUZZ_CHECK(parts.Name.find_first_of("/.") == std::string::npos, "name part " + parts.Name);
  FUZZ_CHECK(!parts.Extension.empty() && parts.Extension[0] == '.' &&
                 parts.Extension.find('/') == std::string::npos,
             "extension part " + parts.Extension);
  const std::string given = normalized.substr(parts.Directory.size() + parts.Name.size());
  FUZZ_CHECK(normalized.substr(0, parts.Directory.size()) == parts.Directory &&
                 normalized.substr(parts.Directory.size(), parts.Name.size()) == parts.Name,
             "the parts are not the argument: " + argument);
  if (given.empty() || given == ".*") {
    FUZZ_CHECK(parts.Extension == ".WAV", "default extension for " + argument);
  } else {
    FUZZ_CHECK(parts.Extension == given, "extension of " + argument);
  }
}

void CheckDisplayName(const std::string& name) {
  const std::string shown = Cp437FromUtf8(name);
  for (char c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u >= 32 && u != 127, "control character shown for " + name);
  }
  FUZZ_CHECK(shown.size() <= name.size(), "display name longer than the name");
  FUZZ_CHECK(Cp437FromUtf8(Utf8FromCp437(shown)) == shown, "display name does not convert back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return -1;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string pattern = input.substr(0, nul);
  const std::string name = nul == std::string::npos ? input : input.substr(nul + 1);
  FUZZ_CHECK(WildcardMatch(pattern, name) == ReferenceMatch(pattern, name),
             "pattern \"" + pattern + "\" against \"" + name + "\"");
  CheckSplit(pattern);
  CheckDisplayName(name);
  return 0;
}
