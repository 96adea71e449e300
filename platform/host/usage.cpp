/*
 * Writes the host program's help and version texts to standard output. Both are fixed text, apart
 * from the program name the caller passes for the version line and the version itself, which the
 * build may supply through QRB_VERSION.
 */
#include "platform/host/usage.h"

#include <cstdio>

#ifndef QRB_VERSION
// A build that defines this must give a string literal, since PrintVersion joins it to its format
// by literal concatenation.
#define QRB_VERSION "unknown"
#endif

namespace host {

void PrintUsage() {
  // fputs does no formatting and adds no line end, so a percent sign needs no doubling here and
  // each line carries its own newline.
  std::fputs(
      "Usage: qrbpager [SWITCH ...]\n"
      "       qrbpager --attach [NODE | --list]\n"
      "       qrbpager --help | --version\n"
      "\n"
      "QRB pAGER, a sysop pager door for PC-Express bulletin boards, on the\n"
      "TAMRIX 2.67 door kit. A BBS starts it for one caller; started by hand it\n"
      "runs locally.\n"
      "\n"
      "The door kit's switches (also written with \"/\"):\n"
      "  -A   no ANSI colour                -L   local mode\n"
      "  -C   no carrier check              -Nn  node n, one digit (-N5)\n"
      "  -D   no direct screen writes       -T   no time limit\n"
      "  -I   internal ANSI emulation       -Q   local quiet mode\n"
      "  -?   the kit's own help screen\n"
      "\n"
      "The host program's options:\n"
      "  --attach [NODE]   be the sysop's console of a door running without a terminal\n"
      "  --attach --list   list the doors running\n"
      "  --help            show this text\n"
      "  --version         show the version\n"
      "\n"
      "Settings come from the environment, among them:\n"
      "  PCEXPRESS          the folder of PCEDOOR.DAn and EXPRESS.CFn\n"
      "  TAMRIX_DROPFILE    another host's drop file: door32:, doorsys:, dorinfo:\n"
      "                     or chain: and its path\n"
      "  TAMRIX_COM1..8     the caller's line: stdio, fd:N, tcp:HOST:PORT,\n"
      "                     listen:HOST:PORT or tty:PATH, then ,telnet ,utf8 ...\n"
      "  TAMRIX_CONSOLE     tty or none: the sysop's screen\n"
      "\n"
      "Exit levels: 0 done, 1 thrown out or switch error 1, 2 switch error 2,\n"
      "3 a bad setting, 99 carrier lost, 255 the sysop's Ctrl-C.\n"
      "Every setting, level and file: man qrbpager.\n",
      stdout);
}

void PrintVersion(const char* program) {
  // The version is part of the format, so it must hold no percent sign; program fills the one %s
  // and must not be null.
  std::printf("%s " QRB_VERSION "\n"
              "QRB pAGER v2.o for PC-Express, on the TAMRIX 2.67 door kit\n",
              program);
}

}  // namespace host
