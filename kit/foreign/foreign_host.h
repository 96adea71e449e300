// The door started by another BBS host: TAMRIX_DROPFILE=KIND:PATH names that host's
// drop file. The door's two records are built from it in memory and stand in for
// its own host's files (which are then neither read nor written); at the end the
// minutes left and the security level go back into the foreign file.
#pragma once

#include <string>

#include "kit/foreign/foreign_drop_files.h"

// Module initialisation: no foreign file yet, and TAMRIX_DROPFILE chosen as the
// session's source of its records (the host's own files when it is not set).
void InitForeignHost();

// Reads the file TAMRIX_DROPFILE names into DoorSession as LoadDropFile and
// LoadHostConfig would from the host's own files; false when the setting is not
// there. A bad setting, a file that cannot be read or a field missing or malformed
// ends the program with level 3 and a message naming the file, line and field.
bool LoadForeignDropFile();

// The file TAMRIX_DROPFILE names, read and parsed without touching the session,
// before the PC starts: false when there is none, or with `problem` saying why it
// cannot be used (the setting, the file, the line and field).
bool PeekForeignDropFile(ForeignDropFile& file, std::string& problem, std::string* path = nullptr);

// For a file that says local as some hosts write it for every caller: what the
// host's other drop files in its folder say (CHAIN.TXT, DOOR.SYS, DORINFO1.DEF).
// -1 when none is there or none says; 1 when any says remote; else 0, and `which`
// names one that says local.
int OtherDropFilesSayRemote(const std::string& path, std::string* which = nullptr);

// The node this door serves, as consoles, pages and logs know it: TAMRIX_NODE when
// set, else the foreign drop file's own (DOOR32.SYS and DOOR.SYS say it, DORINFOn.DEF
// is named after it), else the -N switch's digit. 0..65535.
int NodeServed();

// The foreign file read at start-up, or null.
const ForeignDropFile* ForeignDropFileInUse();

// The write-back of the exit handler; false when no foreign file is in use. Only
// what changed is rewritten, and only while the file is as it was read. A failure
// ends the program with the I/O error's level, the old file left whole.
bool SaveForeignDropFile();
