// Program execution (4B00h) and the child's return code (4Dh). DOS loads the
// child into memory of its own (an environment block and the largest free block,
// both owned by the child's new PSP, which inherits the parent's handles), and the
// host runs the program file as a process of its own whose standard input, output
// and error are what the child's handles 0..2 are.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/files.h"

namespace dos {

// What EXEC asks of the host: run the program to its end.
struct ChildRequest {
  std::string host_path;
  std::vector<std::string> args;  // args[0] is host_path
  std::vector<std::string> env;   // NAME=value
  std::array<StandardBinding, 3> handles;
};

struct ChildResult {
  uint16_t error = 0;                   // a DOS error when the program could not be started
  uint8_t code = 0;                     // its exit code
  uint8_t type = 0;                     // 0 normal end, 1 ended by Ctrl-C, 3 stayed resident
  uint16_t resident_paras = 0;          // type 3: what the child keeps of its block
  std::array<uint32_t, 3> positions{};  // file handles' positions afterwards
};

class HostProcesses {
 public:
  virtual ~HostProcesses() = default;
  virtual ChildResult Run(const ChildRequest& request) = 0;
};

// Null: EXEC fails with error 1 (no way to run programs).
void AttachProcesses(HostProcesses* processes);

// Offsets in the EXEC parameter block (function 4B00h).
namespace exec_block {
constexpr uint16_t kEnvironment = 0;  // segment; 0 = a copy of the parent's
constexpr uint16_t kTail = 2;         // far pointer to length, text, CR
constexpr uint16_t kFcb1 = 6;
constexpr uint16_t kFcb2 = 10;
constexpr uint16_t kSize = 14;
}  // namespace exec_block

// 4B00h: the program named by the zero-terminated path at path_seg:path_ofs,
// with the parameter block at block_seg:block_ofs. 0 when the child ran.
uint16_t Exec(uint16_t path_seg, uint16_t path_ofs, uint16_t block_seg, uint16_t block_ofs);
// 4Dh: exit code in the low byte, termination type in the high byte.
uint16_t ReturnCode();

// 29h: parses a file name at the start of `text` into an unopened FCB (drive,
// name, extension; wildcards as "?"), skipping leading separators; returns the
// number of characters taken. AL's answer: 0 no wildcards, 1 wildcards, FFh bad drive.
size_t ParseFileName(std::string_view text, uint8_t* fcb, uint8_t& result);

// A command tail as a host program's arguments: words split at blanks and tabs,
// double quotes grouping (and removed).
std::vector<std::string> SplitCommandTail(std::string_view tail);

}  // namespace dos
