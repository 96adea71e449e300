// The host's drop file and configuration: read at start-up, written back at exit.
#pragma once

#include <cstdint>
#include <string>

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

// The program's name for its messages: "qrbpager" for /usr/bin/qrbpager.
std::string DoorProgramName();

// When a host file is missing (or a folder, or of another size than its record)
// although this machine has a caller's line, and no -L asked for local mode: one
// line on standard error for each file, naming it and why, before the door goes
// on locally.
void WarnOfLocalFallback();

// Takes the session's ANSI, local mode and minutes from DoorSession.DropFile, just
// read, and starts the caller's clock now.
void BeginFromDropFile();

// Opens an existing host file as a file of records: for reading others may read but
// not write, for writing back nobody else may open it. Sets the share mode and
// makes up to 21 attempts; true when one succeeded.
bool HostFileOpen(dos::RecordFile& f, const Text& name, uint16_t record_size, bool for_writing);

// HostDir, the base name and the node digit: "C:\PCEX\" "PCEDOOR.DA" "2".
Text HostFileName(const char* base);

// The caller's minutes left now: TimeLimit less the minutes since StartTime, where
// an hour 0 counts as 24 after a start in hour 23. May be zero or negative.
int16_t MinutesLeft();
