/*
 * Replaces macro names in a text by current values. ExpandMacros collects a name, looks it up in
 * kMacros and puts the text from Value in its place; the values come from the session's drop file
 * and configuration, the clock, or host files read anew for each use. Conference data is shared
 * state: LoadConference fills CurrentConference, and conference_missing tells whether that record
 * may be shown. Expansion can have side effects, since one macro clears the screen and another
 * sets the session's MessageBaseDir.
 */
#include "kit/output/macros.h"

#include <string_view>

#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/host_files.h"
#include "platform/dos/record_file.h"

ConferenceRecord CurrentConference;
const char* const UnknownMacroValue = "unknown";

namespace {

// The conference asked for last had no record in CONFER.CFG.
bool conference_missing = false;

// A new macro needs an entry here, a name in kMacros and a case in Value; without the case it
// expands to nothing.
enum class Macro {
  UserName,
  Location,
  BoardName,
  Sysop,
  BbsLocation,
  KitVersion,
  SecLevels,
  PhoneNr,
  LastTime,
  LastDate,
  LastConf,
  MPosted,
  MRecived,
  Ups,
  Downs,
  Ratio,
  RatioType,
  ComputerType,
  TimeDay,
  TopUpCps,
  TopDownCps,
  DownBDay,
  UpK,
  DownK,
  ConfName,
  Calls,
  TimeLeft,
  Date,
  Time,
  NodeNr,
  TotalsCalls,
  TodayCalls,
  Baud,
  MoreOff,
  MoreOn,
  Cls,
};

// Names as collected after the opening "@": capitals, closing "@" included.
struct MacroName {
  std::string_view name;
  Macro macro;
};
constexpr MacroName kMacros[] = {
    {"USERNAME@", Macro::UserName},
    {"LOCATION@", Macro::Location},
    {"BOARDNAME@", Macro::BoardName},
    {"SYSOP@", Macro::Sysop},
    {"BBSLOCATION@", Macro::BbsLocation},
    {"KITVERSION@", Macro::KitVersion},
    {"SECLEVELS@", Macro::SecLevels},
    {"PHONENR@", Macro::PhoneNr},
    {"LASTTIME@", Macro::LastTime},
    {"LASTDATE@", Macro::LastDate},
    {"LASTCONF@", Macro::LastConf},
    {"MPOSTED@", Macro::MPosted},
    {"MRECIVED@", Macro::MRecived},
    {"UPS@", Macro::Ups},
    {"DOWNS@", Macro::Downs},
    {"RATIO@", Macro::Ratio},
    {"RATIOTYPE@", Macro::RatioType},
    {"COMPUTERTYPE@", Macro::ComputerType},
    {"TIMEDAY@", Macro::TimeDay},
    {"TOPUPCPS@", Macro::TopUpCps},
    {"TOPDOWNCPS@", Macro::TopDownCps},
    {"DOWNBDAY@", Macro::DownBDay},
    {"UPK@", Macro::UpK},
    {"DOWNK@", Macro::DownK},
    {"CONFNAME@", Macro::ConfName},
    {"CALLS@", Macro::Calls},
    {"TIMELEFT@", Macro::TimeLeft},
    {"DATE@", Macro::Date},
    {"TIME@", Macro::Time},
    {"NODENR@", Macro::NodeNr},
    {"TOTALSCALLS@", Macro::TotalsCalls},
    {"TODAYCALLS@", Macro::TodayCalls},
    {"BAUD@", Macro::Baud},
    {"MOREOFF@", Macro::MoreOff},
    {"MOREON@", Macro::MoreOn},
    {"CLS@", Macro::Cls},
};

// Must be at least the length of the longest name in kMacros, closing "@" included; COMPUTERTYPE@
// takes 13. The limit also keeps a lone "@" from collecting the rest of a long text.
constexpr size_t kMaxCollected = 21;

// Record `index` of a host file in HostDir, opened as the host files are (others may
// read, not write; 21 attempts). `opened` tells a file that could not be opened
// from one that does not hold the whole record.
template <size_t N>
bool ReadHostRecord(const char* base, uint32_t index, Record<N>& into, bool& opened) {
  dos::RecordFile f;
  opened = HostFileOpen(f, DoorSession.HostDir + base, N, false);
  if (!opened) return false;
  // Read into a local record first, so a failed seek or read leaves the caller's record untouched.
  // LoadConference depends on this to keep the previous conference.
  Record<N> read;
  bool ok = dos::SeekRecord(f, index) == 0 && dos::ReadRecord(f, read.data()) == 0;
  dos::CloseRecords(f);
  if (ok) into = read;
  return ok;
}

Text Number(int32_t v) {
  return NumberText(v, 0);
}

Text RatioTypeText(uint16_t type) {
  static const char* const kTypes[4] = {"files+bytes", "files only", "bytes only", "disabled"};
  return type < 4 ? kTypes[type] : UnknownMacroValue;
}

Text ComputerTypeText(uint16_t index) {
  // Only an entry that lies wholly inside the configuration record is read.
  size_t at =
      HostConfigRecord::kComputerTypes + size_t{index} * HostConfigRecord::kComputerTypeSize;
  // The index comes from the drop file and may be any 16-bit value, so the end of the entry is
  // checked, not just its start.
  if (at + HostConfigRecord::kComputerTypeSize > HostConfigRecord::kSize) return UnknownMacroValue;
  return DoorSession.HostConfig.ComputerTypeName(index).substr(
      0, HostConfigRecord::kComputerTypeSize - 1);
}

// Reads the record on each use, which also updates MessageBaseDir. If CONFER.CFG cannot be opened,
// the name of the record read before is shown, or an empty one if there was none.
Text ConferenceName() {
  LoadConference(DoorSession.DropFile.Conference());
  return conference_missing ? Text(UnknownMacroValue) : CurrentConference.Name();
}

// A file that cannot be opened and one too short for the record both show the unknown value, so
// `opened` is not looked at.
Text BbsStat(bool total) {
  BbsStatsRecord stats;
  bool opened;
  if (!ReadHostRecord("BBS.DAT", 0, stats, opened)) return UnknownMacroValue;
  return Number(total ? stats.TotalCalls() : stats.CallsToday());
}

Text Value(Macro m) {
  const DropFileRecord& d = DoorSession.DropFile;
  const HostConfigRecord& c = DoorSession.HostConfig;
  switch (m) {
    case Macro::UserName:
      return d.UserName();
    case Macro::Location:
      return d.Location();
    case Macro::BoardName:
      return c.BoardName();
    case Macro::Sysop:
      return c.SysopName();
    case Macro::BbsLocation:
      return c.BbsLocation();
    case Macro::KitVersion:
      return "2.67";
    case Macro::SecLevels:
      return Number(d.SecurityLevel());
    case Macro::PhoneNr:
      return d.PhoneNumber();
    case Macro::LastTime:
      return d.LastTime();
    case Macro::LastDate:
      return d.LastDate();
    case Macro::LastConf:
      return Number(d.LastConference());
    case Macro::MPosted:
      return Number(d.MessagesPosted());
    case Macro::MRecived:
      return Number(d.MessagesReceived());
    case Macro::Ups:
      return Number(d.Uploads());
    case Macro::Downs:
      return Number(d.Downloads());
    case Macro::Ratio:
      return Number(d.Ratio());
    case Macro::RatioType:
      return RatioTypeText(d.RatioType());
    case Macro::ComputerType:
      return ComputerTypeText(d.ComputerType());
    case Macro::TimeDay:
      return Number(d.TimePerDay());
    case Macro::TopUpCps:
      return Number(d.TopUploadCps());
    case Macro::TopDownCps:
      return Number(d.TopDownloadCps());
    case Macro::DownBDay:
      return Number(d.DownloadBytesToday());
    case Macro::UpK:
      return Number(d.UploadBytes());
    case Macro::DownK:
      return Number(d.DownloadBytes());
    case Macro::ConfName:
      return ConferenceName();
    case Macro::Calls:
      return Number(d.Calls());
    case Macro::TimeLeft:
      return Number(d.TimeLeft());
    case Macro::Date:
      return DateText('M');
    case Macro::Time:
      // TimeText treats any letter but U as the 24-hour form, so this gives a time such as
      // 9:05:07.
      return TimeText('E');
    case Macro::NodeNr:
      return Number(d.HostNode());
    case Macro::TotalsCalls:
      return BbsStat(true);
    case Macro::TodayCalls:
      return BbsStat(false);
    case Macro::Baud:
      return DoorSession.LocalMode ? Text("Local") : Number(d.BaudRate());
    case Macro::MoreOff:
    case Macro::MoreOn:
      return Text();
    case Macro::Cls:
      // This is a nested DoorWrite, but its sequence holds no "|" or "@", so it starts no further
      // expansion. "A@CLS@B" clears the screen first and then shows "AB".
      ClearScreen();  // at once, before the text being expanded is shown
      return Text();
  }
  return Text();
}

// Each table name ends in "@", so a name cut off by the length limit or the end of the text cannot
// match.
bool Find(const Text& name, Macro& macro) {
  for (const MacroName& m : kMacros) {
    if (m.name == name.view()) {
      macro = m.macro;
      return true;
    }
  }
  return false;
}

}  // namespace

void ExpandMacros(Text& text) {
  // Handled apart from the table: only the first one is replaced, and only in capitals. The 8
  // skipped is the length of "@CLREOL@".
  size_t clreol = text.find("@CLREOL@");
  if (clreol != Text::npos) text = text.substr(0, clreol) + "\x1b[0K" + text.substr(clreol + 8);

  // A value is never expanded again: an "@" it brought in ends the pass, as any
  // "@" that starts no macro does. This also bounds the pass when a caller's data
  // holds macro text (a caller named "@CLS@" or "@USERNAME@").
  size_t values_end = 0;
  for (;;) {
    size_t open = text.find('@');
    // The search starts from the front each time, but all text before the replaced macro is known
    // to hold no "@", so a position below values_end can only lie in the value just inserted.
    if (open == Text::npos || open < values_end) return;
    Text name;
    size_t close = open + 1;
    while (name.size() < kMaxCollected && close < text.size()) {
      char c = text[close++];
      name += c;
      if (c == '@') break;
    }
    Macro macro;
    if (!Find(UpperText(name), macro)) return;
    Text expanded = text.substr(0, open) + Value(macro);
    // With node 3, "A@NODENR@B" has open 1 and close 9; expanded is "A3", values_end becomes 2,
    // and the text ends up as "A3B".
    values_end = expanded.size();
    expanded += text.view().substr(close);
    text = expanded;
  }
}

void LoadConference(uint8_t n) {
  // An early return leaves conference_missing and the record as the last call set them.
  if (n > 200) return;
  bool opened;
  // Records count from 0 and conferences from 1: conference 2 is record 1, while 0 and 1 both read
  // record 0.
  bool found = ReadHostRecord("CONFER.CFG", n > 1 ? n - 1u : 0u, CurrentConference, opened);
  if (!opened) {  // the record read before stays, and its name is shown
    conference_missing = false;
    DoorSession.MessageBaseDir = "NODIR";
    return;
  }
  conference_missing = !found;
  Text dir = CurrentConference.Directory();
  // Without a usable message base the directory becomes NODIR. No separator is added before
  // MSGBASE, so the stored directory has to end in a backslash; the path is cut to 79 characters.
  if (found && !dir.empty() && CurrentConference.MessageBasePresent())
    DoorSession.MessageBaseDir = (dir + "MSGBASE\\").substr(0, 79);
  else
    DoorSession.MessageBaseDir = "NODIR";
}

// Clearing the flag with the record makes the name empty rather than unknown until a conference is
// read. MessageBaseDir is not touched.
void InitMacros() {
  CurrentConference.Clear();
  conference_missing = false;
}
