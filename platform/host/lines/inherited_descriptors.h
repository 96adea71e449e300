// The descriptors the door inherited (standard input, output and error, a host's
// socket) as it found them: file status flags, terminal settings and the terminal's
// foreground process group. Whatever the door or its children change there, every
// end puts back, so the host's next read on its pty does not fail.
#pragma once

namespace host {

// Notes how `fd` is now, unless it is noted already; call before anything changes it.
void NoteInheritedDescriptor(int fd);
// Standard input, output and error, and the restore at std::exit.
void NoteStandardDescriptors();
// Puts every noted descriptor back; async-signal-safe, and may run more than once.
// A descriptor that no longer names the file it named (dup2 over it) is left alone.
void RestoreInheritedDescriptors();
// Only the terminals' foreground, first thing at the end, so that what puts their
// settings back (the console, the lines) runs in the foreground.
void TakeBackForeground();

}  // namespace host
