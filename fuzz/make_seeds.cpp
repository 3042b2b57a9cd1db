// Writes the fuzz targets' seed corpora (small files, committed under fuzz/corpus): a few WAV
// files the reader accepts or refuses at each of its checks, RTE.TXT texts, command lines and
// wildcard patterns. Run as: make_seeds <corpus directory> <RTE.TXT of the program>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/wav_builder.h"

namespace {

// `count` samples of a tone with a strong second harmonic.
Bytes SeedTone(double cyclesPerSample, int count, uint16_t bits) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    // The fundamental has amplitude 1 and the second harmonic 0.5, so |v| stays at most 1.5: the
    // 8-bit bytes stay within 128 ± 90 and the 16-bit values within ±18000, inside int16_t.
    const double v =
        std::sin(2 * M_PI * cyclesPerSample * i) + 0.5 * std::sin(4 * M_PI * cyclesPerSample * i);
    if (bits == 8) {
      b.push_back(static_cast<uint8_t>(std::lround(128 + 60 * v)));
    } else {
      PutU16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(12000 * v))));
    }
  }
  return b;
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  // The corpus subdirectories are made on the first write into each.
  std::filesystem::create_directories(path.parent_path());
  WriteBytes(path, bytes);
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

void WavSeeds(const std::filesystem::path& dir) {
  WavShape plain16;
  Write(dir / "tone16.wav", MakeWav(plain16, SeedTone(0.0123, 300, 16)));
  WavShape plain8;
  plain8.Bits = 8;
  plain8.SampleRate = 11025;
  Write(dir / "tone8.wav", MakeWav(plain8, SeedTone(0.031, 500, 8)));
  // A copy of plain16, so only the extra chunks differ from tone16.wav.
  WavShape chunks = plain16;
  chunks.ChunksBeforeData = Chunk("LIST", FromText("INFOISFT"));
  Bytes fact = Chunk("fact", FromText("odd"));
  // Appended after LIST, so two chunks come before the data; fact's content is three bytes, an odd
  // size.
  chunks.ChunksBeforeData.insert(chunks.ChunksBeforeData.end(), fact.begin(), fact.end());
  chunks.ChunksAfterData = Chunk("smpl", Bytes(12, 0));
  Write(dir / "chunks.wav", MakeWav(chunks, SeedTone(0.05, 129, 16)));
  WavShape stereo = plain16;
  stereo.Channels = 2;
  Write(dir / "stereo.wav", MakeWav(stereo, SeedTone(0.02, 64, 16)));
  WavShape extended = plain16;
  extended.FormatSize = 18;
  Write(dir / "fmt18.wav", MakeWav(extended, SeedTone(0.02, 32, 16)));
  // A copy of plain8 (8 bits, 11025 Hz); 128 is the 8-bit midpoint, so every sample is zero
  // amplitude.
  WavShape silence = plain8;
  Write(dir / "silence.wav", MakeWav(silence, Bytes(200, 128)));
  Write(dir / "empty_data.wav", MakeWav(plain16, Bytes()));
  // 100 16-bit samples give 200 data bytes; the last 150 bytes of the file are removed.
  Bytes cut = MakeWav(plain16, SeedTone(0.0123, 100, 16));
  cut.resize(cut.size() - 150);
  Write(dir / "cut.wav", cut);
}

// The first two bytes are the exit code looked up (little-endian), the rest is the file.
void RteSeeds(const std::filesystem::path& dir, const std::string& rteText) {
  // The code goes first as two bytes, then the text, matching the layout the RTE target reads.
  auto seed = [&dir](const std::string& name, int16_t code, const std::string& text) {
    Bytes b;
    PutU16(b, static_cast<uint16_t>(code));
    PutTag(b, text);
    Write(dir / name, b);
  };
  seed("program_rte_200", 200, rteText);
  seed("program_rte_211", 211, rteText);
  seed("program_rte_7", 7, rteText);
  // Leading blanks, an empty line, a long line, and the end marker (code 26) with text after it.
  seed("short_lines", 2,
       "  1 B Eins\r\n\r\n2 T Zwei.Two\r\n456 H Wrap around                            English\r\n"
       "\x1a trailing");
  // "12x" is not a valid number, so a lookup that reaches this line stops there.
  seed("bad_number", 9, "1 X a\r\n12x N b\r\n9 T c\r\n");
  // No CR or LF at all; the 45 'g' fill one text field of up to 45 characters, the 'e' the next.
  seed("no_line_end", 3, "3 N " + std::string(45, 'g') + std::string(50, 'e'));
  seed("blank_after_last", 99, "1 B x\r\n ");
}

// Parameters separated by line feeds.
void SwitchSeeds(const std::filesystem::path& dir) {
  // Each entry is one command line: signs, "$" hex, exponents, the 32-bit minimum, blanks after
  // the colon, repeated switches, empty values and lower case.
  const char* const kLines[] = {
      "*.wav\n/s:+1",      "a\n/S:$7FFF\n/w",    "x\n/tf:440\n/tn:qq", "x\n/tn:#f",
      "x\n/tn:bh\n/db",    "x\n/tf:1e3",         "x\n/tf:45000.001",   "x\n/s:-2147483648",
      "x\n/s:  +12\n/s:3", "x\n/tf:.5E-2\n/W:1", "x\n/SX:7\n/TFX:1",   "/w\npiano\n/s:",
  };
  int i = 0;
  // The files are named line0, line1, … in the order of kLines.
  for (const char* line : kLines) Write(dir / ("line" + std::to_string(i++)), FromText(line));
}

// A pattern, a NUL, a name.
void WildcardSeeds(const std::filesystem::path& dir) {
  // Wildcard cases: "?", several "*", a leading dot, backslash paths, non-ASCII letters in another
  // case, and a trailing dot.
  const char* const kPairs[][2] = {
      {"*.WAV", "piano.wav"},
      {"t?st.w*", "TEST.WAV"},
      {"a*b*c", "axxbyyc"},
      {"*", ".hidden"},
      {"sounds\\*.*", "sounds\\x.smp"},
      {"**?*", "x"},
      {"flöte*", "FLÖTE.wav"},
      {"*.", "piano."},
  };
  int i = 0;
  for (const auto& pair : kPairs) {
    Bytes b = FromText(pair[0]);
    // The NUL separates the pattern from the name.
    b.push_back(0);
    PutTag(b, pair[1]);
    Write(dir / ("pair" + std::to_string(i++)), b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds <corpus directory> <RTE.TXT>\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  // When the file cannot be opened, rteText is empty and the seeds are still written.
  std::ifstream rte(argv[2], std::ios::binary);
  const std::string rteText((std::istreambuf_iterator<char>(rte)),
                            std::istreambuf_iterator<char>());
  WavSeeds(corpus / "wav");
  RteSeeds(corpus / "rte", rteText);
  SwitchSeeds(corpus / "switches");
  WildcardSeeds(corpus / "wildcard");
  return 0;
}
