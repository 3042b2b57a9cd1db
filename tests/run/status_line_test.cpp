/*
 * Checks that PrintWavError, written after a file name on the same row, adds one blank and the
 * German message and ends that row, so the next write starts a new line.
 */
#include "run/status_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "wav/wav_info.h"

TEST(PrintWavErrorTest, EndsTheFilesLineWithTheMessage) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Console console(fds[1], -1, false, false);
    SetConsoleForTest(&console);
    console.Write("PIANO.WAV   ");
    PrintWavError(WrongFileSize);
    console.Write("NEXT");
    console.EndLine();
    SetConsoleForTest(nullptr);
  }
  // Closing the write end lets the read loop below see end of file once the pipe is drained.
  close(fds[1]);
  std::string output;
  char buffer[256];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  EXPECT_EQ(output, "PIANO.WAV    Fehler: Falsche Dateigröße\nNEXT\n");
}
