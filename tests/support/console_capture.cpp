/*
 * Backs ConsoleCapture with an unlinked temporary file that a plain console writes into; Output
 * rereads it from the start and Lines splits that text at line ends.
 */
#include "support/console_capture.h"

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

namespace {

int MakeTempFile() {
  char pattern[] = "/tmp/zokconsole.XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Unlinked at once, the file lives only as long as fd_ stays open.
  unlink(pattern);
  return fd;
}

}  // namespace

ConsoleCapture::ConsoleCapture() : fd_(MakeTempFile()), console_(fd_, -1, false, false) {
  SetConsoleForTest(&console_);
}

ConsoleCapture::~ConsoleCapture() {
  SetConsoleForTest(nullptr);
  close(fd_);
}

std::string ConsoleCapture::Output() const {
  std::string output;
  char buffer[4096];
  off_t offset = 0;
  ssize_t got;
  // pread leaves the file offset alone, so later console writes still append after the captured
  // text.
  while ((got = pread(fd_, buffer, sizeof buffer, offset)) > 0) {
    output.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  return output;
}

std::vector<std::string> ConsoleCapture::Lines() const {
  std::vector<std::string> lines;
  const std::string output = Output();
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
