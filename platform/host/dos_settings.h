// The settings of the PC's memory and DOS: the memory drivers' sizes, the DOS
// version, which drives are network drives.
//
//   TAMRIX_EMS=KB            expanded memory (EMS 4.0, whole 16 KB pages), 0..32768
//   TAMRIX_XMS=KB            extended memory (XMS 3.0), 0..65535
//   TAMRIX_DOS_VERSION=M.mm  2.00 .. 9.99 (3.30 when unset)
//   TAMRIX_REMOTE_DRIVES=LETTERS  drives that DOS reports as network drives
#pragma once

#include <string>
#include <vector>

#include "platform/dos/arena.h"
#include "platform/dos/files.h"
#include "platform/host/posix_files.h"
#include "platform/pc/machine.h"

namespace host {

// False with `bad` filled at the first bad value; the drives named remote are
// marked so (a letter without a drive is refused too).
bool ReadDosSettings(char** envp, pc::MachineConfig& config, dos::MemoryLayout& layout,
                     std::vector<dos::DriveMapping>& drives, BadDriveSetting& bad);

}  // namespace host
