// QRB pAGER: the caller types why they page the sysop; the speaker sounds while
// the Pageometer fills.
#pragma once

#include "base/text.h"

extern Text Reason;

void PagerMain();
Text PagerTitle();
