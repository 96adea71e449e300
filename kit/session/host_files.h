// The host's drop file and configuration: read at start-up, written back at exit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/dos/record_file.h"

// Drop file and configuration record sizes.
constexpr uint16_t kDropFileSize = 1704;
constexpr uint16_t kHostConfigSize = 15211;
// Attempts of every open of a host file, one right after the other.
constexpr int kHostFileAttempts = 21;

void LoadDropFile();
void LoadHostConfig();
void SaveHostFiles();

// Another source of the session's two records than the host's own files (a foreign
// host's drop file), chosen once at start-up. `load` fills DoorSession's records as
// the host's files would and answers false when the source is not there (its
// setting absent), so the host's own files are read instead; `save` is the exit
// handler's write-back when it was loaded.
struct HostRecordSource {
  bool (*load)();
  void (*save)();
};
void ChooseHostRecordSource(const HostRecordSource* source);

// The program's name for its messages: "askdoor" for /usr/bin/askdoor.
std::string DoorProgramName();

// One of the host files was not loaded. With no caller's line bound, or -L, the
// door runs locally and this says nothing. When the loaded drop file says "local",
// it warns on standard error, one line for each file naming it and why, and the
// door runs locally. Otherwise a caller waits on a line the door cannot serve:
// the same lines without "local mode", and the answer is the COM ports (0..7) to
// tell the caller on, the drop file's own when it has a line, else every bound one.
std::vector<int> HostFilesMissing();

// Takes the session's ANSI, local mode and minutes from DoorSession.DropFile, just
// read, and starts the caller's clock now.
void BeginFromDropFile();

// Opens an existing host file as a file of records: for reading others may read but
// not write, for writing back nobody else may open it. Sets the share mode and
// makes up to 21 attempts; true when one succeeded.
// `error` gets the last attempt's DOS error.
bool HostFileOpen(dos::RecordFile& f, const Text& name, uint16_t record_size, bool for_writing,
                  uint16_t* error = nullptr);

// A DOS path as the sysop should read it in a message: one naming a host folder
// ("/srv/bbs\PCEDOOR.DA1") with the host's slashes throughout.
std::string ShownPath(std::string_view path);

// The drop file read, for messages: its path as ShownPath writes it, or "the drop
// file" when another source gave the records.
std::string DropFileShownName();

// HostDir, the base name and the node digit: "C:\PCEX\" "PCEDOOR.DA" "2".
Text HostFileName(const char* base);

// The caller's minutes left now: TimeLimit less the minutes since StartTime, where
// an hour 0 counts as 24 after a start in hour 23. May be zero or negative.
int16_t MinutesLeft();
