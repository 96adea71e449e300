/*
 * Turns the bytes of one fuzzer input into the setup of a door run and judges how the run ends.
 * Bytes is used up front to back, so the order in which a target calls Take, Patched and
 * ScheduleKeys decides which input bytes each one gets. Files, key events and the watchdog have to
 * be in place before the door starts, because the events wait on the host's clock and fire as the
 * run moves it. ScheduleKeys also returns a summary of what it queued; its times feed the
 * watchdog's limit, and its flags let CheckLevel accept or reject the exit level afterwards.
 */
#include "fuzz/fuzz_host.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "platform/dos/files.h"
#include "platform/pc/machine.h"
#include "tests/support/test_port.h"

namespace fuzz {

// Near the end the string is shorter than asked, not padded with zeros as Byte and Word are.
std::string Bytes::Take(size_t n) {
  if (n > left()) n = left();
  std::string s(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return s;
}

std::string Bytes::Until(uint8_t sep) {
  std::string s;
  while (!empty()) {
    uint8_t b = Byte();
    if (b == sep) break;
    s += static_cast<char>(b);
  }
  return s;
}

// The remainder picks the mode: 7 % 3 = 1 gives 43 lines on EGA, while a remainder of 0 keeps the
// defaults of ScreenSetup.
ScreenSetup PickScreen(uint8_t selector) {
  ScreenSetup s;
  switch (selector % 3) {
    case 1:
      s.lines = 43;
      s.config.adapter = pc::Adapter::kEga;
      break;
    case 2:
      s.lines = 50;
      s.config.adapter = pc::Adapter::kVga;
      break;
    default:
      break;
  }
  return s;
}

void EnterLines(int lines) {
  // The toggle is skipped for 25 lines because it would leave that mode.
  if (lines == 25) return;
  ToggleScreenLines();
  pc::Machine& m = pc::TheMachine();
  FUZZ_CHECK(m.video.rows() == lines, "8x8 font gave %d lines, not %d", m.video.rows(), lines);
}

void CheckScreen(const char* where) {
  pc::Machine& m = pc::TheMachine();
  const pc::TextVideo& v = m.video;
  pc::Console& c = m.console;
  int rows = v.rows(), cols = v.columns();
  FUZZ_CHECK(rows == 25 || rows == 43 || rows == 50, "%s: %d rows", where, rows);
  FUZZ_CHECK(cols == 80, "%s: %d columns", where, cols);
  FUZZ_CHECK(
      v.cursor_row() >= 0 && v.cursor_row() < rows && v.cursor_col() >= 0 && v.cursor_col() < cols,
      "%s: cursor at row %d col %d of %dx%d", where, v.cursor_row(), v.cursor_col(), rows, cols);
  FUZZ_CHECK(1 <= c.win_left() && c.win_left() <= c.win_right() && c.win_right() <= cols &&
                 1 <= c.win_top() && c.win_top() <= c.win_bottom() && c.win_bottom() <= rows,
             "%s: window %d,%d-%d,%d on %dx%d", where, c.win_left(), c.win_top(), c.win_right(),
             c.win_bottom(), rows, cols);
  // WhereX and WhereY count from 1 inside the window, unlike the zero-based video cursor above: a
  // window over columns 11 to 20 allows x from 1 to 10.
  int x = c.WhereX(), y = c.WhereY();
  FUZZ_CHECK(x >= 1 && x <= c.win_right() - c.win_left() + 1 && y >= 1 &&
                 y <= c.win_bottom() - c.win_top() + 1,
             "%s: WhereX/Y %d,%d outside the window", where, x, y);
}

namespace {

struct Watchdog {
  int64_t limit;
  bool may_wait;
};

}  // namespace

void ArmWatchdog(test::TestHost& host, int64_t micros, bool may_wait) {
  Watchdog w{micros, may_wait};
  host.clock.After(micros, [w] {
    // The -1 thrown here is the level that CheckLevel lets through without a cause.
    if (w.may_wait) throw test::ProgramEnded{-1};
    FUZZ_CHECK(false, "the door was still running after %lld s of its clock",
               static_cast<long long>(w.limit / 1'000'000));
  });
}

namespace {

struct PrivateFolder {
  PrivateFolder() {
    char tmpl[] = "/tmp/qrbfuzz.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~PrivateFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

const std::string& Folder() {
  static const PrivateFolder folder;
  return folder.path;
}

// Only the entries go; the folder itself stays, so the path from Folder() holds for the whole
// process.
void ClearFolder() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Folder(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

void PutFile(const std::string& name, const std::string& bytes) {
  std::ofstream(Folder() + "/" + name, std::ios::binary) << bytes;
}

// A file that is missing or can't be opened reads as an empty string.
std::string GetFile(const std::string& name) {
  std::ifstream in(Folder() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fuzz

namespace fuzz {

std::string Patched(Bytes& in, size_t size) {
  std::string r(size, static_cast<char>(in.Byte()));
  for (int n = in.Byte() % 16; n > 0 && !in.empty(); --n) {
    // The result keeps its size because a patch is cut at the end: with size 10, at 8 and 5 bytes,
    // only 2 are replaced, by the first 2. For size 0 the divisor becomes 1, which avoids a
    // division by zero.
    size_t at = in.Word() % (size ? size : 1);
    std::string bytes = in.Take(in.Byte() % 64);
    r.replace(at, std::min(bytes.size(), size - at), bytes.substr(0, size - at));
  }
  return r;
}

void JailFiles(test::TestHost& host) {
  dos::AttachFileSystem(&host.files, {{'C', Folder()}});
}

}  // namespace fuzz

namespace fuzz {

namespace {

struct HotKey {
  uint8_t scan, shift;
};
// The sysop's keys that change the caller's record or the screen, and the ones
// that end or suspend the session.
constexpr HotKey kHotKeys[] = {
    {0x52, 0x01}, {0x53, 0x01}, {0x49, 0x02}, {0x51, 0x02}, {0x48, 0x01}, {0x50, 0x01},
    {0x4D, 0x02}, {0x4B, 0x01}, {0x47, 0x01}, {0x4F, 0x02}, {0x3B, 0},    {0x3C, 0},
    {0x3D, 0},    {0x3E, 0},    {0x3F, 0},    {0x40, 0},    {0x41, 0},    {0x42, 0},
    {0x43, 0},    {0x44, 0},    {0x1F, 0},    {0x22, 0},    {0x2E, 0},    {0x10, 0},
    {0x23, 0},    {0x14, 0},    {0x26, 0},
};
// The first ten only edit the record; the rest draw, chat or end the door.
constexpr int kRecordKeys = 10;

}  // namespace

ScriptSummary ScheduleKeys(Bytes& in, test::TestHost& host, test::TestPort* port,
                           bool hot_keys_only) {
  ScriptSummary sum;
  pc::Keyboard* kb = &pc::TheMachine().keyboard;
  int64_t at = 0;
  // Counts the time when the key is queued, whether or not the door ever reads it, so the sum is
  // an upper bound for the watchdog's limit.
  auto time_key = [&sum](uint8_t scan, uint8_t shift) {
    if (!(shift & 0x03)) return;
    if (scan == 0x48) sum.added += 60'000'000;        // Up: a minute more
    if (scan == 0x4D) sum.added += 5 * 60'000'000ll;  // Right: five
  };
  // One or two bytes left over at the end are ignored.
  while (in.left() >= 3) {
    uint8_t kind = in.Byte(), a = in.Byte(), b = in.Byte();
    // Pauses add up, so events stay in input order. A kind of 0x1C waits 3 steps, 150 ms, and its
    // low bits give 4, a further pause of a seconds.
    at += (kind >> 3) * 50'000;
    uint8_t what = kind & 7;
    // Every kind except the long pause becomes a hot key, with a still choosing which.
    if (hot_keys_only && what != 4) what = 7;
    switch (what) {
      case 0:
        // A zero word is what Ctrl-Break leaves; no keyboard gives it as a key.
        if (a == 0 && b == 0) break;
        if (a == 0)
          sum.extended[MapScanCode(b)] = true;
        else
          sum.typed[a] = true;
        host.clock.After(at, [kb, a, b] { kb->Press(a, b); });
        break;
      case 1:
        if (a == 0) break;
        sum.extended[MapScanCode(a)] = true;
        time_key(a, b);
        host.clock.After(at, [kb, a, b] { kb->Press(0, a, b); });
        break;
      case 2:
      case 3:
        if (!port) break;
        // Both bytes arrive in one callback, with no clock time between them.
        host.clock.After(at, [port, a, b, two = what == 3] {
          port->Receive(std::string(1, static_cast<char>(a)));
          if (two) port->Receive(std::string(1, static_cast<char>(b)));
        });
        break;
      case 4:
        at += a * 1'000'000ll;
        break;
      case 5:
        if (!port) break;
        // Stays set even if a later event brings the carrier back, since the door may already have
        // ended by then.
        if (b & 1) sum.carrier_lost = true;
        host.clock.After(at, [port, b] { port->carrier = !(b & 1); });
        break;
      case 6:
        if (a != 0xFF || b != 0xFF) break;
        sum.ctrl_break = true;
        host.clock.After(at, [kb] { kb->CtrlBreak(); });
        break;
      default: {
        // With a = 14, the record keys give entry 4 (14 % 10), scan 0x48, and the full list gives
        // entry 14, scan 0x3F.
        int n = hot_keys_only ? kRecordKeys : static_cast<int>(std::size(kHotKeys));
        HotKey k = kHotKeys[a % n];
        sum.extended[MapScanCode(k.scan)] = true;
        time_key(k.scan, k.shift);
        host.clock.After(at, [kb, k] { kb->Press(0, k.scan, k.shift); });
        break;
      }
    }
  }
  // Includes pauses after the last event, so a limit built on it covers the whole script.
  sum.length = at;
  // The time keys may lengthen a call to the limit's 999 minutes; count them as if
  // each were a hot key.
  sum.added = std::min<int64_t>(sum.added, 999ll * 60'000'000);
  return sum;
}

bool OpensFilePrompt(const ScriptSummary& keys) {
  return keys.extended[keys::kAltT];
}

// The check runs one way: a queued cause without its level is accepted, because the run may end
// before the event fires or for another reason.
void CheckLevel(int level, const ScriptSummary& keys) {
  switch (level) {
    case -1:
    case 0:
      break;
    case 1:
      FUZZ_CHECK(keys.extended[keys::kAltQ], "thrown out without a key of Alt-Q's code");
      break;
    case 99:
      FUZZ_CHECK(keys.carrier_lost, "level 99 with the carrier up");
      break;
    case 255:
      FUZZ_CHECK(keys.ctrl_break, "level 255 without a Ctrl-Break");
      break;
    default:
      FUZZ_CHECK(false, "ended with level %d", level);
  }
}

}  // namespace fuzz
