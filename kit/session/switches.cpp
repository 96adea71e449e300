/*
 * Turns the command line into DoorSession settings. The arguments from FirstSwitchArg on are first
 * sorted into the door's own words and switches, then the switches are walked twice: some are
 * applied before the host files load, the others after, so that those override what loading has
 * set. A bad switch or a request for help prints its text and ends the program, so the code after
 * such a call runs only for an acceptable argument. AcceptDoorArguments has to come before
 * ParseSwitches, as the sorting reads its flag.
 */
#include "kit/session/switches.h"

#include <string>
#include <vector>

#include "exec/child_environment.h"
#include "kit/output/text_builders.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/host/identity.h"

namespace {

bool door_takes_arguments = false;

constexpr char kBoxLine = static_cast<char>(196);

// Reads the second character unchecked, so CheckShape must have passed the argument first; "-q"
// and "/Q" both give 'Q'.
char SwitchLetter(const Text& arg) {
  char c = arg[1];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The shape every switch must have: two characters or more, "-" or "/" first.
void CheckShape(const Text& arg) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) SwitchError(1, Text());
}

// Under the door-argument rule, the arguments from FirstSwitchArg on that are the
// door's: words beginning with neither "-" nor "/", the "--" that ends the switches,
// and every word after it.
std::vector<bool> DoorsOwn(int first, int last) {
  // Indexed by argument number; entries before `first` stay false.
  std::vector<bool> own(static_cast<size_t>(last + 1), false);
  if (!door_takes_arguments) return own;
  bool ended = false;
  for (int i = first; i <= last; ++i) {
    Text arg = dos::ParamStr(i);
    if (!ended && arg.view() == "--") ended = true, own[static_cast<size_t>(i)] = true;
    // With first = 1, "file -Q -- -N2" gives true, false, true, true for arguments 1 to 4: after
    // "--" even a word shaped like a switch is the door's.
    own[static_cast<size_t>(i)] =
        own[static_cast<size_t>(i)] || ended || arg.empty() || (arg[0] != '-' && arg[0] != '/');
  }
  return own;
}

void NodeRule(const Text& arg) {
  // "-N" alone has no digit to read: reported as the missing value it is.
  if (arg.size() != 3) SwitchError(2, Text());
  // "-N5" gives node 5; a character that is not a digit gives node 0.
  char d = arg[2];
  DoorSession.NodeNumber = d >= '0' && d <= '9' ? static_cast<uint8_t>(d - '0') : 0;
}

}  // namespace

void ShowSwitchHelp() {
  dos::StdWriteLn();
  dos::StdWriteLn(DoorText(TextHelpTitle));
  dos::StdWriteLn();
  dos::StdWriteLn();
  // Relies on the help texts being consecutive in DoorTextId, in the order they are shown.
  for (int id = TextHelpA; id <= TextHelpHelp; ++id)
    dos::StdWriteLn(DoorText(static_cast<DoorTextId>(id)));
  dos::StdWriteLn();
  dos::StdWriteLn(CenterText(DoorText(TextHelpBox, "DOOR", host::Identity().title), 79, kBoxLine));
  dos::Halt(0);
}

void SwitchError(uint8_t number, const Text& detail) {
  dos::StdWriteLn();
  dos::StdWriteLn(DoorText(TextSwitchAborted));
  dos::StdWrite(DoorText(TextSwitchError, "NUMBER", std::to_string(number)) + " ");
  // Without a detail the line stays open, and the explanation for error 1 or 2 ends it.
  if (!detail.empty()) dos::StdWriteLn(detail);
  if (number == 1) dos::StdWriteLn(DoorText(TextSwitchUnknown));
  if (number == 2) dos::StdWriteLn(DoorText(TextSwitchNode));
  dos::StdWriteLn();
  dos::StdWriteLn(DoorText(TextSwitchHint));
  dos::StdWriteLn();
  dos::Halt(number);
}

void ParseSwitches() {
  const int first = DoorSession.FirstSwitchArg;
  const int last = dos::ParamCount();
  const std::vector<bool> own = DoorsOwn(first, last);

  for (int i = first; i <= last; ++i) {
    if (own[static_cast<size_t>(i)]) continue;
    Text arg = dos::ParamStr(i);
    CheckShape(arg);
    switch (SwitchLetter(arg)) {
      case '?':
        // Does not return, hence no break.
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
  // "C:\PCEX" becomes "C:\PCEX\", because the base name of a host file follows directly; an empty
  // value stays empty.
  if (!dir.empty() && dir[dir.size() - 1] != '\\') dir += '\\';
  DoorSession.HostDir = dir.substr(0, 79);

  // HostDir and NodeNumber must be set by now, as both are part of the host files' names.
  LoadDropFile();
  LoadHostConfig();

  for (int i = first; i <= last; ++i) {
    if (own[static_cast<size_t>(i)]) continue;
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

void AcceptDoorArguments(bool accept) {
  door_takes_arguments = accept;
}

bool IsDoorArgument(int index) {
  int last = dos::ParamCount();
  if (index < DoorSession.FirstSwitchArg || index > last) return false;
  // The whole range is sorted again because an earlier "--" decides about later words; the check
  // above keeps the index inside the result.
  return DoorsOwn(DoorSession.FirstSwitchArg, last)[static_cast<size_t>(index)];
}

std::vector<std::string> DoorArguments() {
  std::vector<std::string> words;
  bool ended = false;
  for (int i = 1; i <= dos::ParamCount(); ++i) {
    Text arg = dos::ParamStr(i);
    // Only the first "--" is dropped: with the rule on, "a -- b -- c" gives a, b, --, c.
    if (i >= DoorSession.FirstSwitchArg && !ended && arg.view() == "--") {
      ended = true;
      continue;
    }
    if (i < DoorSession.FirstSwitchArg || IsDoorArgument(i)) words.emplace_back(arg.view());
  }
  return words;
}
