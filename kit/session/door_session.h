// DoorSession: the kit's one process-wide session record.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "kit/session/host_records.h"

struct PortRecord;
struct ModemRecord;

struct ClockTime {
  uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct DoorSessionRecord {
  // Mode flags.
  bool LocalMode = true;
  bool AnsiOn = false;
  bool CarrierCheck = true;
  bool QuietMode = false;
  bool DirectScreenWrites = true;
  bool InternalAnsi = false;
  bool Monochrome = false;
  bool TallScreen = false;
  bool TimeLimitOn = true;
  bool SysopKeysOff = false;
  bool ShowErrorScreen = true;

  // Output code switches.
  bool MacroCodesOn = true;
  bool PipeCodesOn = true;
  bool ColorCodesOn = true;

  // Host data.
  uint8_t NodeNumber = 0;
  Text HostDir;         // at most 79, ends in a backslash when not empty
  Text MessageBaseDir;  // at most 79
  bool DropFileLoaded = false;
  bool ConfigLoaded = false;
  DropFileRecord DropFile;
  HostConfigRecord HostConfig;
  int16_t TimeLimit = 0;
  ClockTime StartTime;

  Text DoorTitle;
  uint8_t FirstSwitchArg = 1;

  // Status bar.
  uint8_t StatusTextColor = 0;
  uint8_t StatusHighlightColor = 4;
  uint8_t StatusBackColor = 15;
  uint8_t StatusPage = 0;
  bool StatusBarShown = false;

  // Input and timing.
  uint16_t InactivityTimeout = 180;
  uint16_t InactivityWarning = 120;
  bool KeyFromRemote = false;
  // The last key was an extended key (a local zero character with a scan code, or
  // a caller's cursor sequence): only such keys are hot keys and editing keys, so a
  // typed code page 437 letter whose code is also an extended key's stays a letter.
  bool KeyExtended = false;
  bool InputEscaped = false;
  bool InactivityWarned = false;
  bool TwoMinuteWarned = false;

  // The caller's screen, kept up to date by every key wait (UpdateScreenSize):
  // what the caller's terminal reported (telnet's window size, or its answer to
  // the character-set probe) when ScreenReported, else the drop file's
  // ScreenLength by 80 columns; the local screen's in local mode.
  uint16_t ScreenRows = 24;
  uint16_t ScreenColumns = 80;
  bool ScreenReported = false;

  // Serial port.
  PortRecord* Port = nullptr;
  ModemRecord* Modem = nullptr;
  bool UsesUart = false;
  uint16_t PortInBufferSize = 5000;
  uint16_t PortOutBufferSize = 5000;

  // Local screen restore.
  uint8_t StartTextAttr = 0;
  uint8_t StartVideoMode = 0;
};

extern DoorSessionRecord DoorSession;

// Interrupt vector of each IRQ for the port set-up; 0 where there is none.
uint8_t IrqVector(uint8_t irq);

// Back to the record as it is before any module initialisation.
void ResetDoorSession();
