// The swap engine: the door leaves memory for a child program and comes back.
// Almost all of its memory goes to EMS, XMS or a swap file; only its PSP and a
// stub of 88 paragraphs stay, which runs the child through DOS and reads the door
// back in exactly where it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/text.h"

// Swap options.
constexpr uint16_t SwapUseEms = 0x0001;
constexpr uint16_t SwapUseXms = 0x0002;
constexpr uint16_t SwapUseFile = 0x0004;
constexpr uint16_t SwapXmsFirst = 0x0010;
constexpr uint16_t SwapHiddenFile = 0x0040;
constexpr uint16_t SwapUniqueFile = 0x0080;
constexpr uint16_t SwapNoReserve = 0x0100;
constexpr uint16_t SwapNoReserveOnNetwork = 0x0200;
constexpr uint16_t SwapKeepEnvironment = 0x4000;

// Where the door went: 1 EMS, 2 XMS, 4 file; 0 nowhere (the child runs beside
// it); -1 run and end (the door frees what it can, runs the child and ends).
enum SwapSpaceKind : int {
  SwapRunAndEnd = -1,
  SwapNone = 0,
  SwapEms = 1,
  SwapXms = 2,
  SwapFile = 4,
};

// The resident part: paragraphs from the start of the PSP, and the stub's own
// bytes, offsets in the PSP's segment.
namespace ResidentStub {
constexpr uint16_t Paragraphs = 88;
constexpr uint16_t SavedFrom = 92;  // the door's bytes 92..1407 are kept aside
constexpr uint16_t SavedBytes = 1316;
constexpr uint16_t CallerStack = 0x5C;
constexpr uint16_t Fcb1 = 0x60;
constexpr uint16_t Fcb2 = 0x70;
constexpr uint16_t ExecBlock = 0x80;
constexpr uint16_t SavedInt0 = 0x8E;
constexpr uint16_t SavedHandles = 0x92;  // 20 entries, then pointer and size
constexpr uint16_t SavedStdHandles = 0xAC;
constexpr uint16_t ProgramPath = 0xB2;   // zero-terminated, at most 127 characters
constexpr uint16_t CommandTail = 0x132;  // length, text, CR
constexpr uint16_t State = 0x1B2;
constexpr uint16_t Descriptor = 0x216;
constexpr uint16_t ReturnCode = 0x226;
constexpr uint16_t ReturnCodeBytes = 438;
constexpr uint16_t SwapIn = 0x3DC;
constexpr uint16_t SwapInBytes = 168;
constexpr uint16_t MoveBlock = 0x484;  // the XMS move's parameters
constexpr uint16_t StackTop = 0x580;
}  // namespace ResidentStub

struct SwapStateRecord {
  uint16_t XmsEntrySeg = 0, XmsEntryOfs = 0;
  uint16_t OwnBlock = 0;       // the door's PSP, its block's first paragraph
  uint16_t OwnParagraphs = 0;  // that block's size before the swap
  uint16_t FirstBlock = 0;     // MCB of the first further block, 0 none
  uint16_t EnvBlock = 0;       // the door's environment block
  bool EnvResident = false;
  uint16_t BlockCount = 0;  // further blocks in the stream
  uint32_t Paragraphs = 0;  // the stream's size
  uint16_t EmsFrame = 0;
  uint16_t Handle = 0;  // EMS or XMS handle, or the file's DOS handle
  int Kind = SwapNone;
  char FileName[81] = {};
};
extern SwapStateRecord SwapState;

// What the kit's shell swaps with: EMS, XMS or a file, reserved in advance except on
// a network drive.
constexpr uint16_t SwapShellOptions =
    SwapUseEms | SwapUseXms | SwapUseFile | SwapNoReserveOnNetwork;

// The statuses of a run that did not reach the child (SwapExec and ExecWithSwap);
// a child that ran gives its termination type in the high byte and its exit code in
// the low one, ExecEndedByCtrlC and above for a type other than normal.
enum ExecStatus : uint16_t {
  ExecEndedByCtrlC = 0x0100,  // termination type 1, exit code 0
  ExecNoSwapSpace = 0x0101,
  ExecEngineResident = 0x0102,  // the engine's code lies inside the resident part
  ExecNotFound = 0x0200,        // plus CheckPath's error k (0x0201..0x0205)
  ExecNoInterpreter = 0x0207,
  ExecNotStarted = 0x0300,  // plus the DOS error
  ExecNoEnvironmentMemory = 0x0400,
  ExecBadSwapKind = 0x0500,
  ExecBlockGone = 0x0501,  // a further block went missing from the memory chain
  ExecSwapSpaceFailed = 0x0502,
  ExecBadRedirection = 0x0600,  // plus the DOS error of a redirection file's open
};

// PrepareSwap's answers besides a kind.
constexpr int SwapNoSpace = -1;
constexpr int SwapEngineResident = -2;

// The swap decision: the options in effect (0 no swapping, -1 run and end, else
// the options with the space reserved), or an error status in `status`
// (ExecNoSwapSpace, ExecEngineResident).
int32_t DecideSwap(uint16_t options, uint16_t memory_needed, bool child_inherits_environment,
                   uint16_t& status);
// Reserves the space in the options' order: the kind, SwapNoSpace, or
// SwapEngineResident.
int PrepareSwap(uint16_t options, const std::string& swap_file);

// Runs the child with the door swapped out as decided; the status of the child
// (termination type and exit code) or of the failure (ExecEngineResident,
// ExecNotStarted + e, ExecBadSwapKind..ExecSwapSpaceFailed, ExecBadRedirection + e). `environment`
// is a whole block (strings, each ending in a zero byte, and one more zero byte), empty to pass the
// door's own. Redirection names are empty for none, with a leading ">" to append.
uint16_t ExecWithSwap(int32_t options, const Text& program, const Text& command_line,
                      const std::string& environment, const std::array<Text, 3>& redirections);

// Releases reserved swap space (after a decision whose child is not run).
void ReleaseSwapSpace();

void InitSwapEngine();
