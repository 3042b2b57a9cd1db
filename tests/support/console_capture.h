// Captures what the program writes through TheConsole(): a plain-mode console on a temporary
// file, so tests see exactly what a user who redirects the output would see.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

class ConsoleCapture {
 public:
  // Installs the capturing console as TheConsole(); the destructor puts the process's back.
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  Console& Get() { return console_; }
  // Everything emitted so far (UTF-8); a row that is not yet ended is not in it.
  std::string Output() const;
  // Output() split at "\n", without the empty piece after the last line end.
  std::vector<std::string> Lines() const;

 private:
  int fd_;
  Console console_;
};
