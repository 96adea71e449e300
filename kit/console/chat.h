// Sysop and caller type to each other on one screen, each in a colour of their own.
#pragma once

void SysopChat();
