// QRB pAGER: the caller types why they page the sysop; the speaker sounds while
// the Pageometer fills.
#pragma once

#include "base/text.h"

extern Text Reason;

// `installed_intro`: a folder (DOS path ending in "\\") whose DEMO screens are
// shown when the current directory has none of its own; empty for none.
void PagerMain(const Text& installed_intro = Text());
// What follows KitStartup and the node's announcement: the page itself.
void PagerBody(const Text& installed_intro);
// DEMO from the current directory, else from `installed_intro`.
void ShowIntro(const Text& installed_intro);
Text PagerTitle();
