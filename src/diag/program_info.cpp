/*
 * Holds the one shared record of title, short name and directory.
 */
#include "diag/program_info.h"

ProgramInfoRecord ProgramInfo;
