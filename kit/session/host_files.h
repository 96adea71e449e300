// The host's drop file and configuration: read at start-up, written back at exit.
#pragma once

#include "base/text.h"

void LoadDropFile();
void LoadHostConfig();
void SaveHostFiles();
