// The end of the process: one current exit handler that the platform calls when the process ends
// (each handler puts back the one that should run after it), the exit code and the error address
// of the ending program.
#pragma once

#include <cstdint>

using ExitHandler = void (*)();

ExitHandler CurrentExitHandler();
void SetExitHandler(ExitHandler handler);

// Exit code of the ending program (valid while the handlers run).
int32_t ExitCode();
// Where a fatal run-time error was raised: two 16-bit words. 0:0 for a termination request.
struct ErrorAddress {
  uint16_t Segment = 0;
  uint16_t Offset = 0;
};
ErrorAddress CurrentErrorAddress();
void SetErrorAddress(ErrorAddress address);

// True once EndProcess has begun: the exit handlers are running.
bool ProcessEnding();

// The last step of every end, after the exit handlers (and the only one when an end is raised
// while they run): the console registers the restoring of the terminal here. Must be
// async-signal-safe; nullptr for none.
void SetFinalExitStep(ExitHandler step);

// Ends the process with `code`: runs the exit handlers (the current one, then whichever it put
// back, until none is left), then the final step, and exits. Used for every end of the
// program, the normal one included.
[[noreturn]] void EndProcess(int32_t code);
// The same for a fatal run-time error raised at `address`.
[[noreturn]] void EndProcessWithError(int32_t code, ErrorAddress address);
