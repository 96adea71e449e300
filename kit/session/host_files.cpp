#include "kit/session/host_files.h"

#include "kit/session/door_session.h"

// Not yet read from disk: without host files the door runs locally.
void LoadDropFile() {}
void LoadHostConfig() {}
void SaveHostFiles() {}
