// COMMAND.COM, the command interpreter that DOS programs on this platform find.
#include "platform/host/children/command_interpreter.h"

int main(int argc, char** argv, char** envp) {
  return host::CommandMain(argc, argv, envp);
}
