// Shift mode end to end: report lines, summary and the header bytes after the run.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e_util.h"
#include "text/text_helpers.h"

// Pads the name to 12 columns, then gives the rate in 5 and the data size in whole kilobytes in 3;
// integer division makes 3000 bytes 2 KB and 1023 bytes 0 KB. A 12-character name gets no padding,
// as the spelled-out ABCDEFGH.WAV line shows.
std::string ReportHead(const std::string& name, int rate, int dataBytes) {
  std::string head = name;
  PadRight(head, ' ', 12);
  return head + ": " + FormatInt(rate, 5) + " Hz, " + FormatInt(dataBytes / 1024, 3) + " KB, ";
}

namespace {

// A rule of 44 dashes, then the total, successful and failed counts, the last being total minus
// ok.
std::vector<std::string> Summary(int total, int ok) {
  return {std::string(44, '-'), "Dateien insges. = " + FormatInt(total, 5),
          "Erfolgreich     = " + FormatInt(ok, 5), "Fehlgeschlagen  = " + FormatInt(total - ok, 5)};
}

// Data bytes are i*7 cut to 8 bits (0, 7, …, 252, 3, …), so any changed data byte would show in a
// byte comparison.
Bytes Wav(int rate, int bits, int dataBytes, int byteRate = -1) {
  WavShape layout;
  layout.SampleRate = rate;
  layout.Bits = static_cast<uint16_t>(bits);
  layout.ByteRate = byteRate;
  Bytes data(dataBytes);
  for (int i = 0; i < dataBytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
  return MakeWav(layout, data);
}

// Returns a copy with the rate at offset 24 and the byte rate at 28, low byte first: 22050
// (0x5622) becomes 22 56 00 00.
Bytes WithRate(Bytes bytes, uint32_t rate, uint32_t byteRate) {
  for (int i = 0; i < 4; ++i) {
    bytes[24 + i] = static_cast<uint8_t>(rate >> (8 * i));
    bytes[28 + i] = static_cast<uint8_t>(byteRate >> (8 * i));
  }
  return bytes;
}

}  // namespace

TEST(ShiftMode, RewritesRateAndByteRateOnly) {
  struct Case {
    const char* Shift;
    int Rate;
    int Bits;
    int DataBytes;
    const char* Shown;
    uint32_t Written;
  };
  // Expected rates are rate × 2^(n/12) to a whole number: 22050 × 2^(1/12) ≈ 23361.2 gives 23361,
  // and ±12 doubles or halves the rate. /s:0 keeps 22050 yet still rewrites the stale byte rate.
  const Case kCases[] = {
      {"/s:+1", 22050, 8, 44100, "23361", 23361},
      {"/s:12", 22050, 16, 44100, "44100", 44100},
      {"/s:-12", 44100, 16, 2000, "22050", 22050},
      {"/s:1", 44100, 16, 1023, "46722", 46722},
      {"/s:0", 22050, 16, 1048576, "22050", 22050},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    Bytes before = Wav(c.Rate, c.Bits, c.DataBytes, 12345);  // a byte rate that did not match
    WriteBytes(dir / "PIANO.WAV", before);
    // The lower-case name without extension still finds PIANO.WAV.
    RunResult r = RunZok({"piano", c.Shift}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << c.Shift;
    // ReportHead already ends in ", ", so the line carries ", , NSR".
    std::vector<std::string> expected = {" Stimmungs-Modus",
                                         ReportHead("PIANO.WAV", c.Rate, c.DataBytes) +
                                             ", NSR = " + c.Shown + " Hz, "};
    for (const auto& line : Summary(1, 1)) expected.push_back(line);
    EXPECT_EQ(AfterBanner(r), expected) << c.Shift;
    Bytes after = ReadBytes(dir / "PIANO.WAV");
    // The whole file is compared, so only bytes 24..31 may change, and the byte rate becomes the
    // new rate times Bits/8, not the old 12345 scaled.
    EXPECT_EQ(after, WithRate(before, c.Written, c.Written * (c.Bits / 8))) << c.Shift;
  }
}

TEST(ShiftMode, BatchOrderRefusalsAndSummary) {
  TempDir dir;
  WavShape stereo;
  stereo.Channels = 2;
  Bytes stereoBytes = MakeWav(stereo, Bytes(400, 1));
  Bytes good = Wav(11025, 8, 3000);
  Bytes notWav = {'R', 'I', 'F', 'X', 0, 0, 0, 0};
  WriteBytes(dir / "b_stereo.wav", stereoBytes);
  WriteBytes(dir / "a1.WAV", good);
  WriteBytes(dir / "c.wav", notWav);
  WriteBytes(dir / "ABCDEFGH.WAV", good);
  WriteBytes(dir / "ignored.txt", good);
  std::filesystem::create_directory(dir / "dir.wav");
  // Only .wav names match, in either case, so ignored.txt is neither reported nor counted.
  RunResult r = RunZok({"*", "/s:-1"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  // Order is by name without regard to case, where byte order would put ABCDEFGH.WAV first. 11025
  // × 2^(-1/12) ≈ 10406.2 gives 10406, and refusals print the name in 13 columns, then the reason.
  std::vector<std::string> expected = {
      " Stimmungs-Modus",
      ReportHead("a1.WAV", 11025, 3000) + ", NSR = 10406 Hz, ",
      "ABCDEFGH.WAV: 11025 Hz,   2 KB, , NSR = 10406 Hz, ",
      "b_stereo.wav Fehler: Kein Mono-Sample",
      "c.wav        Fehler: Keine WAV-Datei",
      "dir.wav      Fehler: Datei nicht gefunden",
  };
  for (const auto& line : Summary(5, 2)) expected.push_back(line);
  EXPECT_EQ(AfterBanner(r), expected);
  // Refused and unmatched files keep every byte.
  EXPECT_EQ(ReadBytes(dir / "b_stereo.wav"), stereoBytes);
  EXPECT_EQ(ReadBytes(dir / "c.wav"), notWav);
  EXPECT_EQ(ReadBytes(dir / "ignored.txt"), good);
  EXPECT_EQ(ReadBytes(dir / "a1.WAV"), WithRate(good, 10406, 10406));
}

TEST(ShiftMode, AnotherDirectoryAndNoMatch) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sounds");
  WriteBytes(dir / "sounds/x.wav", Wav(44100, 16, 4000));
  RunResult r = RunZok({"sounds/*", "/s:-12"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  ASSERT_GE(r.Lines.size(), 3u);
  // The report names the file without its directory part.
  EXPECT_EQ(r.Lines[2], ReportHead("x.wav", 44100, 4000) + ", NSR = 22050 Hz, ");
  EXPECT_EQ(U32At(ReadBytes(dir / "sounds/x.wav"), 24), 22050u);

  // With no such directory nothing matches: no summary follows, and the exit code is still 0.
  RunResult none = RunZok({"missing/*", "/s:1"}, dir.Path());
  EXPECT_EQ(none.ExitCode, 0);
  EXPECT_EQ(AfterBanner(none),
            (std::vector<std::string>{" Stimmungs-Modus", "Keine passenden Dateien."}));
}

TEST(ShiftMode, RateOutOfRangeIsNeverWritten) {
  TempDir dir;
  Bytes before = Wav(2000000000, 16, 100);
  WriteBytes(dir / "huge.wav", before);
  // 2,000,000,000 × 2^(2/12) ≈ 2,245,000,000, which the run refuses after the usual head, leaving
  // the file as it was.
  RunResult r = RunZok({"huge", "/s:2"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  ASSERT_GE(r.Lines.size(), 3u);
  EXPECT_EQ(r.Lines[2], ReportHead("huge.wav", 2000000000, 100) +
                            "Fehler: Samplerate außerhalb des Bereichs.");
  EXPECT_EQ(ReadBytes(dir / "huge.wav"), before);
}

TEST(ShiftMode, ReadOnlyFileIsRefusedAndUnchanged) {
  TempDir dir;
  Bytes before = Wav(22050, 16, 100);
  WriteBytes(dir / "ro.wav", before);
  std::filesystem::permissions(dir / "ro.wav", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read);
  // Without write permission the file is reported as not found, with no rate or size, and its
  // bytes stay.
  RunResult r = RunZok({"ro", "/s:1"}, dir.Path());
  ASSERT_GE(r.Lines.size(), 3u);
  EXPECT_EQ(r.Lines[2], "ro.wav       Fehler: Datei nicht gefunden");
  EXPECT_EQ(ReadBytes(dir / "ro.wav"), before);
}
