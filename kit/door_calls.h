// What a door asks of the machine without reaching below the kit: waits, the
// speaker, what attached consoles are told, exit hooks, the end, and text files
// shared with the other nodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The caller's minutes left in this call, as the status bar shows them.
int16_t DoorMinutesLeft();
// Waits, giving the time slice away; keys typed meanwhile wait in the buffer.
void DoorDelay(uint16_t milliseconds);
// The PC speaker at `hz` until DoorSilence (the sysop's speaker binding plays it).
void DoorTone(uint32_t hz);
void DoorSilence();
// What the node is doing, as `--attach --list` shows it ("reading the wall").
void DoorActivity(std::string_view activity);
// Runs at the door's end, whatever ends it, before the kit puts the screen back;
// the last added first.
void AddDoorExitHook(void (*hook)());
// A line on standard error, after the door's name: for the sysop, never the caller.
void DoorLogError(std::string_view text);
// A new program's start: no hooks of the last one.
void ForgetDoorExitHooks();
// Ends the door with this exit level (its exit hooks and the kit's run first).
[[noreturn]] void EndDoor(int level);

// Text files other nodes read and write at the same time. A file another node
// holds is waited for, a few seconds at most. 0, or the DOS error that stopped it
// (DoorFileError puts it in words).
uint16_t AppendSharedLine(std::string_view file, std::string_view line);
// The file's last `count` lines (all of them for 0); a missing file has none.
uint16_t ReadSharedLines(std::string_view file, size_t count, std::vector<std::string>& lines);
// Takes the file's last line off, held alone meanwhile, and gives it in `removed`
// (empty, and the file as it was, when it has no line or is missing).
uint16_t RemoveLastSharedLine(std::string_view file, std::string& removed);
std::string DoorFileError(uint16_t error);
