// The execution library's start-up: the environment copy, the command search and the
// swap engine, each back to nothing remembered.
#pragma once

void InitSwapExec();
