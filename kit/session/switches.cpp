#include "kit/session/switches.h"

#include <string>

#include "exec/child_environment.h"
#include "kit/output/text_builders.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"

namespace {

constexpr char kBoxLine = static_cast<char>(196);

char SwitchLetter(const Text& arg) {
  char c = arg[1];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The shape every switch must have: two characters or more, "-" or "/" first.
void CheckShape(const Text& arg) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) SwitchError(1, Text());
}

void NodeRule(const Text& arg) {
  // "-N" alone has no digit to read: reported as the missing value it is.
  if (arg.size() != 3) SwitchError(2, Text());
  char d = arg[2];
  DoorSession.NodeNumber = d >= '0' && d <= '9' ? static_cast<uint8_t>(d - '0') : 0;
}

}  // namespace

void ShowSwitchHelp() {
  dos::StdWriteLn();
  dos::StdWriteLn(" Valid command line switches for all doors written with TAMRIX Version 2.67");
  dos::StdWriteLn();
  dos::StdWriteLn();
  dos::StdWriteLn(" -A  Force no ANSI color switch");
  dos::StdWriteLn(" -C  Force no carrier checking switch");
  dos::StdWriteLn(" -D  Force no direct screen writes switch");
  dos::StdWriteLn(" -L  Force local mode switch");
  dos::StdWriteLn(" -I  Force internal ansi emulation switch");
  dos::StdWriteLn(" -N  Node number switch");
  dos::StdWriteLn(" -T  Time limit override switch");
  dos::StdWriteLn(" -Q  Local quiet mode switch");
  dos::StdWriteLn(" -?  This help screen switch");
  dos::StdWriteLn();
  dos::StdWriteLn(CenterText("[ QRB pAGER for Linux hosts ]", 79, kBoxLine));
  dos::Halt(0);
}

void SwitchError(uint8_t number, const Text& detail) {
  dos::StdWriteLn();
  dos::StdWriteLn("TAMRIX 2.67: Abnormal termination.");
  dos::StdWrite("ERROR #" + std::to_string(number) + " ");
  if (!detail.empty()) dos::StdWriteLn(detail);
  if (number == 1) dos::StdWriteLn("Unknown or incorrect argument on command line.");
  if (number == 2) dos::StdWriteLn("Invalid or missing value in -N:x. \"x\" should be 0..9");
  dos::StdWriteLn();
  dos::StdWriteLn("Use /? or -? for help with command line switches...");
  dos::StdWriteLn();
  dos::Halt(number);
}

void ParseSwitches() {
  const int first = DoorSession.FirstSwitchArg;
  const int last = dos::ParamCount();

  for (int i = first; i <= last; ++i) {
    Text arg = dos::ParamStr(i);
    CheckShape(arg);
    switch (SwitchLetter(arg)) {
      case '?':
        ShowSwitchHelp();
      case 'D':
        DoorSession.DirectScreenWrites = false;
        break;
      case 'N':
        NodeRule(arg);
        break;
      case 'Q':
        DoorSession.QuietMode = true;
        break;
      default:
        break;
    }
  }

  Text dir = GetEnvValue("PCEXPRESS");
  if (!dir.empty() && dir[dir.size() - 1] != '\\') dir += '\\';
  DoorSession.HostDir = dir.substr(0, 79);

  LoadDropFile();
  LoadHostConfig();

  for (int i = first; i <= last; ++i) {
    Text arg = dos::ParamStr(i);
    CheckShape(arg);
    switch (SwitchLetter(arg)) {
      case 'A':
        DoorSession.AnsiOn = false;
        break;
      case 'C':
        DoorSession.CarrierCheck = false;
        break;
      case 'L':
        DoorSession.LocalMode = true;
        break;
      case 'T':
        DoorSession.TimeLimitOn = false;
        break;
      case 'I':
        DoorSession.InternalAnsi = true;
        break;
      default:
        break;
    }
  }
}
