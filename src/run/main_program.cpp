#include "run/main_program.h"

#include "diag/exit_program.h"
#include "diag/fatal_report.h"
#include "diag/program_info.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/exit_chain.h"
#include "platform/files.h"
#include "run/batch.h"
#include "run/switches.h"
#include "text/text_helpers.h"

void ZokMain(int argc, char** argv) {
  // With /CSV standard output carries the table alone: the banner and all else go to standard
  // error.
  InitConsole(CsvSwitchGiven(argc, argv));
  // Known before anything can fail, so that even a start-up failure logs next to the program.
  ProgramInfo.ShortName = "ZOK";
  ProgramInfo.ProgramDir = ExecutableDir();
  CreateFileList();
  InstallExitChain();
  InstallCrashHandlers();

  ProgramInfo.Title = CutText(Cp(kTitle), 30);
  PrintBanner();

  for (int i = 1; i < argc; ++i) Parameters.push_back(Cp437FromUtf8(argv[i]));
  if (argc > 1) PatternArgument = argv[1];
  EvaluateCommandLine();
  RunBatch();
  // The normal end keeps the error report installed; it stays silent for exit code 0.
  EndProcess(0);
}
