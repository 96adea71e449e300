// The status bar, display files with the More prompt, and the sysop's shell.
#pragma once

#include "kit/console/file_display.h"
#include "kit/console/shell.h"
#include "kit/console/status_bar.h"
