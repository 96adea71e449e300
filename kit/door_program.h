// A door's whole main: RunDoor(argc, argv, envp, DoorProgram{...}).
#pragma once

#include <string>

#include "base/text.h"

struct DoorProgram {
  // The installed program's file name, in lower case ("askdoor"): its messages,
  // syslog, attach folder and installed files (<prefix>/share/<name>) go by it.
  const char* name;
  const char* version;
  // The door as callers and sysops know it ("Ask Door").
  const char* title;
  // --help's sentence about it, after the title: "one question for the caller".
  const char* about;
  // The door's body, run after KitStartup with the caller's line open and the node
  // announced; it ends with dos::Halt or by returning (level 0).
  void (*body)();
  // The door's own arguments as --help shows them ("[TEXT ...]"); null or empty
  // for a door with none, where every word must be one of the kit's switches.
  const char* arguments = nullptr;
  // --version's second line, before the kit's; the title when null.
  const char* banner = nullptr;
  // In local mode without a drop file, the caller is the sysop: their login name
  // is the caller's name. Off, a local caller has none.
  bool sysop_is_local_caller = true;
  // The door records pages (DoorStatus::RecordPage): the sysop is told at start
  // when neither syslog nor TAMRIX_PAGE_LOG would keep them.
  bool records_pages = false;
};

// Names the program after `door`, takes the host's long options (--help,
// --version, --attach), finds the caller's line in any drop file, starts the
// kit's modules, runs KitStartup, gives a local caller the sysop's login name,
// announces the node and runs the body. Never returns.
[[noreturn]] void RunDoor(int argc, char** argv, char** envp, const DoorProgram& door);

// The DOS path (ending in "\") of the folder the door was installed with for its
// own files (<prefix>/share/<name>), or empty when it has none.
Text DoorShareFolder();

// What the body of the door running now was given.
const DoorProgram& RunningDoor();
