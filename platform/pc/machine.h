// The one PC the door runs on: its devices, joined to the host bindings.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/pc/bios_area.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/door_status.h"
#include "platform/pc/host_clock.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory/ems.h"
#include "platform/pc/memory/real_memory.h"
#include "platform/pc/memory/xms.h"
#include "platform/pc/serial/com_board.h"
#include "platform/pc/serial/fossil.h"
#include "platform/pc/serial/pic.h"
#include "platform/pc/serial/serial_line.h"
#include "platform/pc/speaker.h"
#include "platform/pc/video.h"

namespace pc {

// Host side of the screen: shows the video model, and is where the program's
// standard output lands.
class Display {
 public:
  virtual ~Display() = default;
  virtual void Present(const TextVideo& video) = 0;
  virtual void StandardOutput(std::string_view bytes) = 0;
  // Standard output the screen already shows: printed once the host terminal is put
  // back, never drawn again. A display without a screen of its own prints it now.
  virtual void AfterScreen(std::string_view bytes) { StandardOutput(bytes); }
  // The program's warnings for the sysop (DOS's standard error handle): never on the
  // caller's line, never drawn over the screen.
  virtual void StandardError(std::string_view bytes) { AfterScreen(bytes); }
  virtual void Shutdown() = 0;  // puts the host terminal back as it was found
};

enum class BiosKind { kAt, kPs2, kXt };

struct MachineConfig {
  uint8_t start_mode = 3;
  Adapter adapter = Adapter::kVga;
  BiosKind bios = BiosKind::kAt;       // the model byte and INT 15h AH=C0h
  std::array<ComPortConfig, 8> com{};  // COM1..COM8
  // Memory drivers for swapping: KB of expanded and extended memory, 0 for none.
  uint32_t ems_kb = 0;
  uint32_t xms_kb = 0;
  // A resident FOSSIL driver at interrupt 14h takes every COM port's line; the
  // board then has no UART.
  bool fossil = false;
};

class Machine {
 public:
  // The longest single host wait, microseconds: while things happen, and once
  // nothing has (no key, line byte, modem-line change, console message, signal,
  // screen change) for kQuietAfter. The kit's timers read the BIOS ticks, so a wait
  // of a second or more may end a quiet slice late; shorter ones follow an event.
  static constexpr int64_t kIdleSlice = 25'000;
  static constexpr int64_t kQuietSlice = 250'000;
  static constexpr int64_t kQuietAfter = 1'000'000;
  // However busy the line, the host's other sources (the sysop's keys, attached
  // consoles, signals) are looked at this often.
  static constexpr int64_t kHostServicePeriod = 2'000;

  Cpu cpu;
  BiosArea memory;
  IoBus io;
  TextVideo video;
  Keyboard keyboard;
  Speaker speaker;
  Console console;
  // Serial hardware: the interrupt controllers and the COM board.
  Pic pic;
  ComBoard com;
  // Memory for swapping: conventional memory (the EMS page frame and the drivers'
  // addresses with it) and the two drivers.
  RealMemory ram;
  Ems ems;
  Xms xms;
  // The door's node, caller and doing, for consoles attached from elsewhere.
  DoorStatus status;
  Fossil fossil;  // serves the lines when the configuration asks for it

  // A new machine: every device reset, the BIOS services in their vectors.
  void PowerOn(HostClock* clock, Display* display, ToneOutput* tone, MachineConfig config = {});

  HostClock* clock() const { return clock_; }
  Display* display() const { return display_; }
  ToneOutput* tone_output() const { return tone_; }
  int64_t Now() {
    windows_since_clock_ = 0;
    poll_due_ = true;
    return window_now_ = clock_->LocalMicros();
  }

  // Devices advance and pending host input arrives; never blocks. Then a pending
  // hardware interrupt is taken if the flag is set.
  void InterruptWindow();
  // Calls the vector of each pending interrupt that may be taken now, the flag
  // clear while its handler runs.
  void DeliverInterrupts() {
    if (InterruptDeliverable()) TakeInterrupts();
  }
  bool InInterruptHandler() const { return handler_depth_ > 0; }
  // The window of a port access. Devices are serviced at every so many accesses
  // (a polling loop still sees the line move); a pending interrupt is taken at each.
  void PortWindow() {
    if (PortWindowDue()) PortWindowWork();
  }
  static constexpr unsigned kAccessesPerService = 16;
  // The two halves of PortWindow, for the bus: whether this access has work to do
  // before it, and that work.
  bool PortWindowDue() {
    return ++port_accesses_ % kAccessesPerService == 0 ||
           (pic.Pending() && cpu.InterruptsEnabled());
  }
  void PortWindowWork() {
    if (port_accesses_ % kAccessesPerService == 0)
      InterruptWindow();
    else
      TakeInterrupts();
  }
  bool InterruptDeliverable() const { return pic.Pending() && cpu.InterruptsEnabled(); }
  // Time-slice release: the screen is shown, then the host may sleep a slice (at
  // most max_micros), returning early when input arrives.
  void Idle(int64_t max_micros = kQuietSlice);
  // Waits the given time on the host clock; interrupts keep being served.
  void Delay(int64_t micros);
  bool Present();  // true when it had something new to show

  // What the caller's terminal on COMn (0-based) said of its screen, through the
  // UART or the FOSSIL alike. Not a PC's: a host of today knows it from telnet or
  // the terminal's answers, and tells the door as it tells consoles its status.
  CallerScreen CallerScreenOf(int port) const {
    return port >= 0 && port < kComPorts && lines_[port] ? lines_[port]->Screen() : CallerScreen{};
  }

  // Host input sources (the keyboard binding, signals) polled at interrupt windows:
  // at the first after each reading of the clock, which every sleep, delay and
  // time-slice release takes and a busy program's windows take every so many. A
  // poller returns true while it holds input back for the machine, so a time-slice
  // release does not sleep meanwhile.
  void AddPoller(std::function<bool()> poll) { pollers_.push_back(std::move(poll)); }

  // The clock moved while the machine did not look (a child program ran, a test set
  // its fake clock): the timer ticks of that time are taken at once.
  void ClockMoved() {
    Now();
    if (cpu.InterruptsEnabled()) TimerTicks(window_now_);
  }

 private:
  friend class IoBus;  // takes interrupts at its accesses
  void TimerTicks(int64_t now);
  void SystemServices(Registers& r);  // interrupt 15h
  void TakeInterrupts();
  // Every sleep of the machine: notes when the host was last waited on, and an
  // early end as an event.
  bool HostWait(int64_t micros);
  void WireSerialHardware(const MachineConfig& config);
  // The time a window works with: the clock is read every so many windows, not
  // at every port access.
  int64_t WindowTime() {
    return ++windows_since_clock_ >= kWindowsPerClockRead ? Now() : window_now_;
  }
  static constexpr int kWindowsPerClockRead = 64;
  static constexpr int64_t kStallWait = 1000;

  HostClock* clock_ = nullptr;
  Display* display_ = nullptr;
  std::array<SerialLine*, kComPorts> lines_{};  // each port's line, whoever drives it
  ToneOutput* tone_ = nullptr;
  std::vector<std::function<bool()>> pollers_;
  bool poll_due_ = true;  // the clock was read since the pollers last ran
  bool host_input_pending_ = false;
  uint64_t presses_seen_ = 0;
  // Hardware interrupts taken, and the count the last time-slice release saw.
  uint64_t interrupts_taken_ = 0, interrupts_seen_ = 0;
  bool in_window_ = false;
  uint32_t last_ticks_ = 0;
  int64_t ticks_time_ = 0;  // the clock time the tick counter was brought to
  int64_t last_event_ = 0;  // when the last event happened (see kQuietAfter)
  int64_t last_host_wait_ = 0;
  uint64_t presented_generation_ = ~0ull;
  BiosKind bios_ = BiosKind::kAt;
  int handler_depth_ = 0;
  unsigned port_accesses_ = 0;
  int64_t window_now_ = 0;
  int windows_since_clock_ = 0;
};

// The machine itself, built before any other static object of the program (so one
// that uses it while it is built finds it ready) and gone after them all.
extern Machine the_machine;
// Every port access and flag change goes through it: a constant, with no check of
// whether the machine is built yet, and a reference to it kept in a static is one too.
constexpr Machine& TheMachine() {
  return the_machine;
}

// The common access has no window due and no interrupt to take before it: it goes
// straight to the device, with the rest kept out of its way.
inline uint8_t IoBus::In(uint16_t port) {
  if (TheMachine().PortWindowDue()) [[unlikely]]
    return InAfterWindow(port);
  const IoDevice& d = devices_[slot_of_[port]];
  uint8_t v = d.in(d.context, static_cast<uint16_t>(port - d.base));
  if (TheMachine().InterruptDeliverable()) [[unlikely]]
    TheMachine().TakeInterrupts();
  return v;
}

inline void IoBus::Out(uint16_t port, uint8_t value) {
  if (TheMachine().PortWindowDue()) [[unlikely]]
    return OutAfterWindow(port, value);
  const IoDevice& d = devices_[slot_of_[port]];
  d.out(d.context, static_cast<uint16_t>(port - d.base), value);
  if (TheMachine().InterruptDeliverable()) [[unlikely]]
    TheMachine().TakeInterrupts();
}

}  // namespace pc
