#include "platform/pc/machine.h"

namespace pc {

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void Machine::PowerOn(HostClock* clock, Display* display, ToneOutput* tone, MachineConfig config) {
  clock_ = clock;
  display_ = display;
  tone_ = tone;
  pollers_.clear();
  in_window_ = false;
  host_input_pending_ = false;
  presses_seen_ = 0;
  presented_generation_ = ~0ull;
  cpu.Reset();
  memory.Reset();
  io.Reset();
  speaker.Reset();
  memory.SetTickRefresh([this] { RefreshTicks(); });
  last_ticks_ = TicksSinceMidnight(Now());
  memory.PokeLong(0x40, bda::kTickCount, last_ticks_);
  video.Reset(config.adapter == Adapter::kMda ? 7 : config.start_mode, config.adapter);
  keyboard.Reset();
  cpu.SetVector(0x10, [this](Registers& r) { video.Int10(r); });
  cpu.SetVector(0x16, [this](Registers& r) { keyboard.Int16(r); });
  cpu.SetVector(0x15, [this](Registers& r) { SystemServices(r); });
  // No Windows here: the multiplex release returns at once, as under plain DOS;
  // the multitasker call of interrupt 15h is where the process sleeps.
  cpu.SetVector(0x2F, [this](Registers& r) { xms.Multiplex(r); });
  ram.Reset();
  ems.Reset(cpu, ram, config.ems_kb);
  xms.Reset(ram, config.xms_kb);
  console.Reset();
}

void Machine::SystemServices(Registers& r) {
  if (r.ax == 0x1000) {  // multitasker pause: the time-slice release
    Idle(kIdleSlice);
  } else if (r.ah() == 0x86) {  // wait CX:DX microseconds
    Delay(static_cast<int64_t>(r.cx) << 16 | r.dx);
    r.carry = false;
  } else if (r.ah() == 0xC0) {  // system configuration: not described by this BIOS
    r.carry = true;
    r.set_ah(0x86);
  }
}

void Machine::RefreshTicks() {
  uint32_t ticks = TicksSinceMidnight(Now());
  if (ticks < last_ticks_) memory.Poke(0x40, bda::kMidnightFlag, 1);
  last_ticks_ = ticks;
  // Written through the linear view that does not call back here.
  memory.Poke(0x40, bda::kTickCount, static_cast<uint8_t>(ticks));
  memory.Poke(0x40, bda::kTickCount + 1, static_cast<uint8_t>(ticks >> 8));
  memory.Poke(0x40, bda::kTickCount + 2, static_cast<uint8_t>(ticks >> 16));
  memory.Poke(0x40, bda::kTickCount + 3, static_cast<uint8_t>(ticks >> 24));
}

void Machine::InterruptWindow() {
  if (in_window_) return;
  in_window_ = true;
  bool pending = false;
  for (auto& poll : pollers_) pending |= poll();
  host_input_pending_ = pending;
  in_window_ = false;
}

void Machine::Present() {
  if (!display_ || video.generation() == presented_generation_) return;
  presented_generation_ = video.generation();
  display_->Present(video);
}

void Machine::Idle(int64_t max_micros) {
  InterruptWindow();
  Present();
  // A key that arrived since the last release, or keys the host holds back (a
  // paste): give the slice back without sleeping, so the program answers at once.
  // A key the program leaves unread keeps it awake only once.
  bool fresh_key = keyboard.presses() != presses_seen_;
  presses_seen_ = keyboard.presses();
  if (fresh_key || host_input_pending_) return;
  if (max_micros > kIdleSlice) max_micros = kIdleSlice;
  clock_->Wait(max_micros);
  InterruptWindow();
}

void Machine::Delay(int64_t micros) {
  int64_t deadline = Now() + micros;
  for (;;) {
    InterruptWindow();
    int64_t left = deadline - Now();
    if (left <= 0) break;
    Present();
    clock_->Wait(left < kIdleSlice ? left : kIdleSlice);
  }
}

}  // namespace pc
