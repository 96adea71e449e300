/*
 * Holds a working table of texts that starts as a copy of the built-in defaults and can be
 * overlaid line by line from a file. InitDoorTexts restores the defaults before it loads, so
 * nothing from an earlier load lingers, and LoadDoorTexts puts each line it accepts straight into
 * the table. The DoorText overloads read that table by id; those given values fill the marks in a
 * copy, so the table keeps its marks for the next call.
 */
#include "kit/session/door_texts.h"

#include <algorithm>
#include <array>

#include "base/cp437.h"
#include "kit/session/host_files.h"
#include "platform/dos/environment.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/dos/standard_io.h"

namespace {

struct Entry {
  const char* name;
  const char* text;
};

// Indexed by DoorTextId, so the rows must stand in the enum's order: a row out of place gives its
// text to another id. A row too few still compiles and leaves null pointers at the end.
constexpr std::array<Entry, TextCount> kDefaults = {{
    {"SHELL_LEFT", "SysOp has left the building..."},
    {"SHELL_BACK", "Thnx for waiting."},
    {"TIME_WARNING", "Warning: Less then 2 minutes remaining for this call."},
    {"TIME_EXPIRED", "Your time limit has expired, please call back tomorrow."},
    {"INACTIVITY_WARNING", "Warning: Inactivity timeout in {SECONDS} sec."},
    {"INACTIVITY_ENDED", "|07TAMRIX: Inactivity occured at "},
    {"THROWN_OUT", "The Sysop is throwing you out of the door!"},
    {"THROWN_STANDBY", "Standby as control returns to "},
    {"THROWN_GONE", "Poff!"},
    {"MORE_PROMPT", "More [Y/n] >"},
    {"NOT_AVAILABLE", "Sorry, this door is not available right now. Please try again later."},
    {"ERROR_TRAPPED", "  * TAMRIX has trapped a runtime error."},
    {"ERROR_NOTE_1", "  This is NOT a TAMRIX error, TAMRIX is just reporting the error so"},
    {"ERROR_NOTE_2", "  you may inform the author of the error or take precautions not to"},
    {"ERROR_NOTE_3", "  let an error in a door ruine your bbs."},
    {"ERROR_TITLE", "[ ERROR INFORMATION ]"},
    {"NO_CARRIER", "No carrier..., Exiting with error level 99."},
    {"PORT_FAILED", "Failed to open port..."},
    {"PORT_NO_CARRIER", "No carrier..."},
    {"ERROR_CODE", "Error code: {LEVEL}"},
    {"HELP_TITLE", " Valid command line switches for all doors written with TAMRIX Version 2.67"},
    {"HELP_A", " -A  Force no ANSI color switch"},
    {"HELP_C", " -C  Force no carrier checking switch"},
    {"HELP_D", " -D  Force no direct screen writes switch"},
    {"HELP_L", " -L  Force local mode switch"},
    {"HELP_I", " -I  Force internal ansi emulation switch"},
    {"HELP_N", " -N  Node number switch"},
    {"HELP_T", " -T  Time limit override switch"},
    {"HELP_Q", " -Q  Local quiet mode switch"},
    {"HELP_HELP", " -?  This help screen switch"},
    {"HELP_BOX", "[ {DOOR} for Linux hosts ]"},
    {"SWITCH_ABORTED", "TAMRIX 2.67: Abnormal termination."},
    {"SWITCH_ERROR", "ERROR #{NUMBER}"},
    {"SWITCH_UNKNOWN", "Unknown or incorrect argument on command line."},
    {"SWITCH_NODE", "Invalid or missing value in -N:x. \"x\" should be 0..9"},
    {"SWITCH_HINT", "Use /? or -? for help with command line switches..."},
    {"BAR_ALT_1",
     " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen"},
    {"BAR_ALT_2", "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"},
    {"BAR_DOOR_KEYS", "     [^F5^] Door's keys"},
    {"BAR_ARROWS_1",
     " Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]"},
    {"BAR_ARROWS_2",
     "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"},
    {"BAR_SHIFT_1",
     " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)"},
    {"BAR_SHIFT_2",
     "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"},
    {"BAR_KEYS_1",
     " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys"},
    {"BAR_KEYS_2",
     " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"},
    {"TYPE_FILE", "[ ^Enter path + filename to display or Esc to quit^ ]"},
    {"SHELL_PROMPT", "Type \"EXIT\" to return to TAMRIX Version 2.67$_$p$g"},
}};

std::array<Text, TextCount> Defaults() {
  std::array<Text, TextCount> t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = kDefaults[i].text;
  return t;
}

// The defaults from the start, for a kit whose modules were not started (a tool).
std::array<Text, TextCount> texts = Defaults();

// Appends the file to `bytes` until a read returns nothing or fails, or 65536 bytes are held (16
// full buffers); what lies beyond that is not read.
bool ReadAll(const std::string& path, std::string& bytes, std::string& problem) {
  uint16_t handle = 0;
  uint16_t e = dos::Open(path, dos::open_mode::kRead | dos::open_mode::kDenyWrite, handle);
  if (e != 0) {
    problem = dos::ErrorText(e);
    return false;
  }
  char buffer[4096];
  uint16_t done = 0;
  do {
    e = dos::Read(handle, buffer, sizeof buffer, done);
    if (e == 0) bytes.append(buffer, done);
  } while (e == 0 && done > 0 && bytes.size() < 65536);
  dos::Close(handle);
  if (e != 0) problem = dos::ErrorText(e);
  return e == 0;
}

// Relies on the bar ids standing together in the enum: a new bar text belongs between TextBarAlt1
// and TextBarKeys2, or its "^" pairs go unchecked.
bool OnTheBar(int id) {
  return (id >= TextBarAlt1 && id <= TextBarKeys2) || id == TextTypeFile;
}

}  // namespace

const Text& DoorText(DoorTextId id) {
  return texts.at(id);
}

// Each name is replaced throughout before the next, so a later name's mark inside an earlier value
// is filled too. With LEVEL as 99, "Error code: {LEVEL}" has its mark at 12, becomes "Error code:
// 99", and the search goes on from 14, past the value, so a value holding its own mark cannot
// loop.
Text DoorText(DoorTextId id, std::initializer_list<TextValue> values) {
  std::string text(texts.at(id).view());
  for (const TextValue& v : values) {
    std::string mark(1, '{');
    mark.append(v.name).push_back('}');
    for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += v.value.size())
      text.replace(at, mark.size(), v.value);
  }
  return Text(text);
}

Text DoorText(DoorTextId id, std::string_view name, std::string_view value) {
  return DoorText(id, {{name, value}});
}

const char* DoorTextName(DoorTextId id) {
  return kDefaults.at(id).name;
}

// Does not reset the table: a name the file leaves out keeps the text it had, and of two good
// lines with one name the later wins.
bool LoadDoorTexts(const std::string& dos_path, std::string& problem) {
  std::string bytes;
  if (!ReadAll(dos_path, bytes, problem)) return false;
  // Left in place, the mark would become part of the first line, hiding its name or its "#".
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);  // an editor's UTF-8 mark
  // A file written on Linux is UTF-8; one from DOS is code page 437 bytes, which
  // are almost never well-formed UTF-8 beyond ASCII.
  const bool utf8 = cp437::IsUtf8(bytes) &&
                    std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
  bool good = true;
  int number = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    // Counted before blank and "#" lines are skipped, so the number in `problem` is the one an
    // editor shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    std::string name = line.substr(0, equals);
    int id = -1;
    // The name must match exactly, case and spaces included. Without a "=" the id stays -1, and
    // the line is refused below.
    for (int i = 0; i < TextCount; ++i)
      if (equals != std::string::npos && name == kDefaults[static_cast<size_t>(i)].name) id = i;
    // Cut at the first "=" only: later ones, and spaces at either end, belong to the text. "NAME="
    // gives an empty text.
    std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    // The order matters: the UTF-8 conversion rewrites `value` first, so the length limit counts
    // code page 437 bytes, not UTF-8 ones. On the bar, "[^F5^]" has two "^" and passes; "[^F5]"
    // has one and is refused.
    const char* wrong = nullptr;
    if (id < 0)
      wrong = "no NAME=text of a known name";
    else if (utf8 && !cp437::FromUtf8(std::string(value), value))
      wrong = "a character code page 437 does not have";
    else if (value.size() > 255)
      wrong = "longer than 255 characters";
    else if (OnTheBar(id) && std::count(value.begin(), value.end(), '^') % 2 != 0)
      wrong = "an odd number of ^ (each pair marks a highlight)";
    // A bad line leaves its text as it was and reading goes on; only the first one is reported.
    if (wrong) {
      if (good) problem = "line " + std::to_string(number) + ": " + wrong;
      good = false;
      continue;
    }
    texts[static_cast<size_t>(id)] = value;
  }
  return good;
}

// A file with problems does not stop the door: it goes on with the good lines over the defaults.
void InitDoorTexts() {
  texts = Defaults();
  std::string path = dos::GetEnv("TAMRIX_TEXTS"), problem;
  if (!path.empty() && !LoadDoorTexts(path, problem))
    dos::StdErrWriteLn(DoorProgramName() + ": TAMRIX_TEXTS: " + path + ": " + problem);
}
