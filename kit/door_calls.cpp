/*
 * Gives a door its waits, sound, exit hooks and shared text files on top of the DOS and machine
 * layers. Exit hooks collect in one list that a single exit procedure runs. Appending and reading
 * open their file through OpenShared, which retries while another node holds it; removing a line
 * keeps its own handle open from the scan to the cut, so no other node can write in between. The
 * shared-file calls return DOS error codes, and reading or removing treats a missing file as an
 * empty one.
 */
#include "kit/door_calls.h"

#include <deque>

#include "comm/timers.h"
#include "kit/session/host_files.h"
#include "kit/session/shared_text.h"
#include "platform/dos/error_text.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace {

std::vector<void (*)()> exit_hooks;
dos::ExitProcedure saved_exit = nullptr;

// The earlier exit procedure is put back before the hooks run, so the exit chain goes on from
// there. The list is moved out first: a hook that adds another one changes the emptied list, not
// the one being walked.
void RunExitHooks() {
  dos::Program().exit_proc = saved_exit;
  std::vector<void (*)()> hooks;
  hooks.swap(exit_hooks);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

constexpr uint16_t kFileNotFound = 2, kAccessDenied = 5, kSharingViolation = 32,
                   kLockViolation = 33;
// With kAttemptMs this makes 100 waits of 50 ms, about five seconds, before the busy error is
// handed back.
constexpr int kAttempts = 100;
constexpr uint16_t kAttemptMs = 50;

// Access denied counts as busy too, so a file that really is read-only is reported after the full
// wait.
bool Busy(uint16_t error) {
  return error == kSharingViolation || error == kLockViolation || error == kAccessDenied;
}

// Writers alone, readers beside each other: a line is never read half written.
uint16_t OpenShared(dos::TextFile& f, std::string_view name, bool for_append) {
  uint16_t error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    AssignSharedText(f, Text(name), !for_append, false);
    error = for_append ? dos::Append(f) : dos::Reset(f);
    if (error == kFileNotFound && for_append) {
      // Made only when missing: a file another node made a moment ago stays whole.
      uint16_t handle = 0;
      // CreateNew fails when the file exists by now. Its result can be ignored, because the next
      // attempt opens whichever file is there.
      if (dos::CreateNew(name, 0, handle) == 0) dos::Close(handle);
      continue;
    }
    if (!Busy(error)) return error;
    DelayMilliseconds(kAttemptMs);
  }
  return error;
}

}  // namespace

int16_t DoorMinutesLeft() {
  return MinutesLeft();
}

void DoorDelay(uint16_t milliseconds) {
  DelayMilliseconds(milliseconds);
}

void DoorTone(uint32_t hz) {
  pc::TheMachine().speaker.Sound(hz);
}

void DoorSilence() {
  pc::TheMachine().speaker.NoSound();
}

void DoorActivity(std::string_view activity) {
  pc::TheMachine().status.SetActivity(activity);
}

void ForgetDoorExitHooks() {
  exit_hooks.clear();
}

void AddDoorExitHook(void (*hook)()) {
  // The first hook links RunExitHooks into the exit chain. Saving exit_proc again for a later one
  // would store RunExitHooks as its own successor.
  if (exit_hooks.empty()) {
    saved_exit = dos::Program().exit_proc;
    dos::Program().exit_proc = RunExitHooks;
  }
  exit_hooks.push_back(hook);
}

void DoorLogError(std::string_view text) {
  dos::StdErrWriteLn(DoorProgramName() + ": " + std::string(text));
}

void EndDoor(int level) {
  dos::Halt(level);
}

uint16_t AppendSharedLine(std::string_view file, std::string_view line) {
  dos::TextFile f;
  if (uint16_t error = OpenShared(f, file, true)) return error;
  uint16_t error = dos::WriteLn(f, line);
  uint16_t closed = dos::Close(f);
  // The file is closed even after a failed write. The write's error goes first, as the earlier
  // cause; otherwise an error on closing is reported.
  return error ? error : closed;
}

uint16_t ReadSharedLines(std::string_view file, size_t count, std::vector<std::string>& lines) {
  lines.clear();
  dos::TextFile f;
  uint16_t error = OpenShared(f, file, false);
  if (error == kFileNotFound) return 0;
  if (error) return error;
  std::deque<std::string> last;
  while (!dos::Eof(f)) {
    Text line;
    // ReadText stops at the line end and ReadLn steps over it. On an error the lines read so far
    // are still handed over along with the code.
    if ((error = dos::ReadText(f, line)) != 0 || (error = dos::ReadLn(f)) != 0) break;
    last.emplace_back(line.view());
    // Drops the oldest line as soon as there is one too many: with a count of 2, lines a, b, c
    // leave b and c, and memory stays bounded for a long file.
    if (count && last.size() > count) last.pop_front();
  }
  dos::Close(f);
  lines.assign(last.begin(), last.end());
  return error;
}

uint16_t RemoveLastSharedLine(std::string_view file, std::string& removed) {
  removed.clear();
  uint16_t handle = 0;
  uint16_t error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    error = dos::Open(file, dos::open_mode::kReadWrite | dos::open_mode::kDenyAll, handle);
    if (!Busy(error)) break;
    DelayMilliseconds(kAttemptMs);
  }
  if (error == kFileNotFound) return 0;
  if (error) return error;
  // The last line starts after the last line end that is not the file's final byte.
  uint32_t size = 0, last_start = 0, line_start = 0;
  std::string line, previous;
  char chunk[4096];
  for (;;) {
    uint16_t done = 0;
    if ((error = dos::Read(handle, chunk, sizeof chunk, done)) != 0 || done == 0) break;
    for (uint16_t i = 0; i < done; ++i, ++size) {
      // For "ab\r\ncd\r\n" the first line end sets line_start to 4; the second sets last_start to
      // 4 and line_start to 8, which equals the size. The file is then cut at 4 and "cd" is the
      // line removed.
      if (chunk[i] == '\n') {
        last_start = line_start;
        line_start = size + 1;
        previous.swap(line);
        line.clear();
      } else {
        line += chunk[i];
      }
    }
  }
  if (!error && size > 0) {
    if (line_start < size) {  // an unended last line
      last_start = line_start;
      previous = line;
    }
    if (!previous.empty() && previous.back() == '\r') previous.pop_back();
    uint32_t at = 0;
    uint16_t done = 0;
    error = dos::Seek(handle, dos::kSeekStart, static_cast<int32_t>(last_start), at);
    // DOS ends a file at the current position when zero bytes are written. The line is reported as
    // removed after that has worked, not before.
    if (!error) error = dos::Write(handle, chunk, 0, done);  // the size is the position
    if (!error) removed = previous;
  }
  uint16_t closed = dos::Close(handle);
  return error ? error : closed;
}

std::string DoorFileError(uint16_t error) {
  return dos::ErrorText(error);
}
