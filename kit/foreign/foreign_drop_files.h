// Drop files that other BBS hosts write for their doors (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF, CHAIN.TXT): read into the door's own two records, and at the end the
// minutes left and the security level put back into the file's own text, every other
// byte as it was. Pure functions over bytes: no files, no session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/session/host_records.h"

enum class ForeignKind { kDoor32, kDoorSys, kDorInfo, kChain };

// "door32", "doorsys", "dorinfo", "chain" (any case).
bool ForeignKindFromName(std::string_view name, ForeignKind& kind);
// A file's text as a message may show it on a terminal: control characters in
// caret form (ESC as ^[), other bytes past ASCII as ?.
std::string PrintableText(std::string_view s);
const char* ForeignKindName(ForeignKind kind);

// How the host says the caller is reached.
enum class CallerLine {
  kLocal,   // nobody on a line: the sysop at the console
  kSerial,  // a COM port (DOOR32.SYS: an open serial handle)
  kTelnet,  // DOOR32.SYS comm type 2: a socket handle, or -1 for standard I/O
};

// What the door takes from a foreign drop file. Texts are code page 437.
struct ForeignDropFile {
  ForeignKind kind = ForeignKind::kDoor32;
  CallerLine line = CallerLine::kLocal;
  int32_t handle = -1;   // DOOR32.SYS line 2: the comm or socket handle
  uint8_t com_port = 0;  // 1..8 where the format names a COM port; 0 local
  int32_t baud = 0;
  int32_t lock_baud = 0;
  int32_t node = -1;  // -1 where the format has no node

  std::string board_name, sysop_name;
  std::string user_name;  // the alias where the format has one, else the real name
  // DOOR.SYS line 36. Hosts fill it with a short chat handle (Synchronet: the first 8
  // characters of the name), so the name stays line 10's unless the sysop asks.
  std::string doorsys_alias;
  std::string real_name, location, phone, comment;
  std::string last_date, last_time, birth_date;  // dates as MM/DD/YY

  uint16_t security = 0;
  int16_t minutes = 0;
  bool ansi = false;
  uint16_t screen_lines = 24;
  uint16_t calls = 0, uploads = 0, downloads = 0, messages = 0;
  int32_t upload_bytes = 0, download_bytes = 0, download_bytes_today = 0;
  uint8_t conference = 0;

  // Lines (from 1) that hold what is written back; 0 where the format has none.
  int minutes_line = 0;
  int seconds_line = 0;  // seconds left, kept in step with the minutes
  int security_line = 0;
};

struct ForeignError {
  int line = 0;  // 0: the file as a whole
  std::string message;
};

// Largest foreign drop file taken; the real ones are a few hundred bytes.
constexpr size_t kForeignDropFileMax = 16384;

// False with `error` set when a field the door needs is missing or malformed.
bool ParseForeignDropFile(ForeignKind kind, std::string_view bytes, ForeignDropFile& out,
                          ForeignError& error);

// The n of a DORINFOn.DEF path (any case, 1..65535); -1 when the name has none.
int32_t DorInfoNode(std::string_view path);

// How the host handed the caller's line over, for the COM port the door's record
// names: on descriptor `descriptor` (one that is not open, as -1, means standard
// input and output), with telnet framing or without. Port 0: the file hands no
// line over (local, or only a COM port named, whose line the sysop binds).
struct HandedOverLine {
  uint8_t port = 0;
  int32_t descriptor = -1;
  bool telnet = false;
};
// DOOR32.SYS comm type 2 is telnet on the socket handle, type 1 the serial handle.
HandedOverLine LineHandedOver(const ForeignDropFile& file);

// Whether a file of `kind` says the caller is remote, from the lines that say it
// alone (CHAIN.TXT lines 15 and 20, DOOR.SYS line 1, DORINFOn.DEF line 4), so a
// file the door could not run from still answers; -1 when the bytes do not say.
int SaysRemote(ForeignKind kind, std::string_view bytes);

// The door's drop file and configuration as its own host would have written them.
// The configuration carries the default colour strings the kit uses without one.
void BuildHostRecords(const ForeignDropFile& file, DropFileRecord& drop, HostConfigRecord& config);

// `original` with the minutes left (never below 0) and the security level put back
// where they changed from what was read; the other bytes stay as they are.
std::string ForeignWriteBack(std::string_view original, const ForeignDropFile& read,
                             int16_t minutes, uint16_t security);
