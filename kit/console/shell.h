// The sysop's shell to DOS, and running one command through the interpreter,
// with the door swapped out and the caller's port out of the way meanwhile.
#pragma once

#include <cstdint>

#include "base/text.h"

// The command through the interpreter ("/C command"), or the interpreter for the
// sysop when empty; the status the program start reports.
uint16_t RunShell(const Text& command);

// The port's registers and vector saved, its interrupts off and the host's vector
// back; and the reverse. Nothing in local mode.
void SuspendPort();
void ResumePort();

// NAME=value for every later child program of this run.
void SetChildEnv(const Text& entry);

// Alt-J: the caller told, the sysop at a DOS prompt until EXIT, then back. A
// shell that could not start (any status but 0) is told on the sysop's bar.
void ShellToDos();

// What a shell's status other than 0 means, for the sysop; empty for 0.
Text ShellTrouble(uint16_t status);
