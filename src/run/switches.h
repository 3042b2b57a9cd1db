// The command line: switch lookup, evaluation with its messages and exit codes, the banner and the
// usage text.
#pragma once

#include <string>
#include <vector>

// The banner: the title (at most 30 characters) and the subtitle behind it.
constexpr char kTitle[] = "ZOK Samplestimmer 1.0";
constexpr char kSubtitle[] = "- stimmt WAV-Samples über die Samplerate";

// Parameters as code page 437 texts, the pattern first (argv[1] on).
extern std::vector<std::string> Parameters;
// The first parameter's original bytes, used to search the files.
extern std::string PatternArgument;

bool SwitchPresent(const std::string& name);
// True when an argument is /CSV (in any case): asked before the console exists, since the
// console then writes to standard error.
bool CsvSwitchGiven(int argc, char** argv);
std::string SwitchValue(const std::string& name);

void PrintBanner();
void PrintUsage();
// Reads and checks every switch and prints the mode and target lines; an invalid switch or an
// empty command line ends the program through ExitProgram.
void EvaluateCommandLine();
