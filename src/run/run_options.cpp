/*
 * Defines the single switch record that the command-line evaluation fills.
 */
#include "run/run_options.h"

RunOptionsRecord RunOptions;
