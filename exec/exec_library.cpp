/*
 * Starts the execution library by running its parts' initialisers in turn.
 */
#include "exec/exec_library.h"

#include "exec/child_environment.h"
#include "exec/command_search.h"
#include "exec/swap.h"

void InitSwapExec() {
  InitEnvironment();
  InitCommandSearch();
  InitSwapEngine();
}
