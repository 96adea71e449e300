#include "platform/pc/machine.h"

#include <algorithm>

namespace pc {

// 101: the first priority a program may use, ahead of every default-priority object.
Machine the_machine __attribute__((init_priority(101)));

void Machine::PowerOn(HostClock* clock, Display* display, ToneOutput* tone, MachineConfig config) {
  clock_ = clock;
  display_ = display;
  tone_ = tone;
  pollers_.clear();
  poll_due_ = true;
  in_window_ = false;
  host_input_pending_ = false;
  presses_seen_ = 0;
  interrupts_taken_ = interrupts_seen_ = 0;
  presented_generation_ = ~0ull;
  cpu.Reset();
  memory.Reset();
  io.Reset();
  speaker.Reset();
  ticks_time_ = last_event_ = last_host_wait_ = Now();
  last_ticks_ = TicksSinceMidnight(ticks_time_);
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
  status.Reset();
  bios_ = config.bios;
  WireSerialHardware(config);
}

// Serial hardware ------------------------------------------------------------

namespace {
constexpr uint16_t kConfigTable = 0xE6F5;  // the system-configuration table in the ROM

template <int kChip>
IoDevice PicRegisters(Pic& pic) {
  return {kChip ? Pic::kSlavePort : Pic::kMasterPort, 2, &pic,
          [](void* p, uint16_t offset) { return static_cast<Pic*>(p)->Read(kChip, offset); },
          [](void* p, uint16_t offset, uint8_t value) {
            static_cast<Pic*>(p)->Write(kChip, offset, value);
          }};
}
}  // namespace

void Machine::WireSerialHardware(const MachineConfig& config) {
  handler_depth_ = 0;
  port_accesses_ = 0;
  window_now_ = Now();
  pic.Reset();
  io.Attach(PicRegisters<0>(pic));
  io.Attach(PicRegisters<1>(pic));
  // The BIOS's handlers of unexpected hardware interrupts end them, so an IRQ with
  // no handler of the program does not block the lower ones.
  for (int irq = 0; irq < 16; ++irq) {
    uint8_t vector = static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
    cpu.SetVector(vector, [this, irq](Registers&) {
      if (irq >= 8) pic.Write(1, 0, 0x20);
      pic.Write(0, 0, 0x20);
    });
  }
  cpu.SetVector(0x71, [this](Registers& r) {  // IRQ 9: the redirected IRQ 2
    pic.Write(1, 0, 0x20);
    cpu.Intr(0x0A, r);
  });

  // With the FOSSIL driver resident the lines are its own, and no UART is placed.
  std::array<SerialLine*, kComPorts> fossil_lines{};
  std::array<ComPortConfig, kComPorts> board = config.com;
  for (int n = 0; n < kComPorts; ++n) lines_[n] = board[n].line;
  if (config.fossil)
    for (int n = 0; n < kComPorts; ++n) {
      fossil_lines[n] = board[n].line;
      board[n].line = nullptr;
    }
  // A FOSSIL call that waits sleeps until a line moves; keys typed meanwhile wait.
  fossil.Reset(
      fossil_lines, &memory, &ram,
      [this] {
        Now();
        InterruptWindow();
        Present();
        HostWait(fossil.HasWork() ? 0 : kIdleSlice);
        InterruptWindow();
      },
      [this] { return Now(); });
  if (fossil.Any()) cpu.SetVector(0x14, [this](Registers& r) { fossil.Int14(r); });
  com.Reset(board, io, pic, window_now_);
  int ports = 0;
  for (int n = 0; n < 4; ++n) {
    bool here = com.Present(n);
    memory.SetBdaWord(static_cast<uint16_t>(bda::kComBases + 2 * n), here ? com.Place(n).base : 0);
    ports += here;
  }
  uint16_t equipment = memory.BdaWord(bda::kEquipment);
  memory.SetBdaWord(bda::kEquipment, static_cast<uint16_t>((equipment & ~0x0E00) | ports << 9));

  // Model byte at F000h:FFFEh and the table INT 15h AH=C0h points at.
  uint8_t model = 0xFC, submodel = 0x01, features = 0x70;  // second 8259, clock, key intercept
  if (config.bios == BiosKind::kPs2) {
    submodel = 0x04;  // a Micro Channel model 50
    features = 0x72;
  } else if (config.bios == BiosKind::kXt) {
    model = 0xFE;
  }
  memory.SetRom(0xFFFE, model);
  const uint8_t table[10] = {8, 0, model, submodel, 0, features, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) memory.SetRom(static_cast<uint16_t>(kConfigTable + i), table[i]);
}

void Machine::TakeInterrupts() {
  while (pic.Pending() && cpu.InterruptsEnabled()) {
    uint8_t vector = pic.Acknowledge();
    cpu.LoadInterruptFlag(false);
    ++interrupts_taken_;
    ++handler_depth_;
    Registers regs;
    cpu.Intr(vector, regs);
    --handler_depth_;
    cpu.LoadInterruptFlag(true);  // the IRET
  }
}

void Machine::SystemServices(Registers& r) {
  if (r.ax == 0x1000) {  // multitasker pause: the time-slice release
    Idle();
  } else if (r.ah() == 0x86) {  // wait CX:DX microseconds
    Delay(static_cast<int64_t>(r.cx) << 16 | r.dx);
    r.carry = false;
  } else if (r.ah() == 0xC0) {  // system configuration: an XT's BIOS has none
    if (bios_ == BiosKind::kXt) {
      r.carry = true;
      r.set_ah(0x86);
    } else {
      r.es = 0xF000;
      r.bx = kConfigTable;
      r.set_ah(0);
      r.carry = false;
    }
  }
}

// The timer's interrupts since the last window, taken together: the counter changes
// only here, so every read of it between two windows, byte by byte or whole, sees
// one value, as on a PC where only the timer interrupt writes it.
void Machine::TimerTicks(int64_t now) {
  if (now == ticks_time_) return;
  ticks_time_ = now;
  uint32_t ticks = TicksSinceMidnight(now);
  if (ticks == last_ticks_) return;
  if (ticks < last_ticks_) memory.SetBda(bda::kMidnightFlag, 1);
  last_ticks_ = ticks;
  memory.PokeLong(0x40, bda::kTickCount, ticks);
}

void Machine::InterruptWindow() {
  if (in_window_) return;
  in_window_ = true;
  if (poll_due_) {
    poll_due_ = false;
    bool pending = false;
    for (auto& poll : pollers_) pending |= poll();
    host_input_pending_ = pending;
  }
  // A program spinning on a line status that only the host can change (a slow
  // caller) lets the host sleep briefly instead of burning the CPU.
  int64_t now = WindowTime();
  if (com.Any() && com.Service(now, handler_depth_ == 0)) {
    HostWait(kStallWait);
    now = window_now_;
  }
  if (fossil.Any()) fossil.Service(now);
  // The timer interrupt, like any other, waits while the flag is clear.
  if (cpu.InterruptsEnabled()) TimerTicks(now);
  in_window_ = false;
  DeliverInterrupts();
}

bool Machine::Present() {
  if (!display_ || video.generation() == presented_generation_) return false;
  presented_generation_ = video.generation();
  display_->Present(video);
  return true;
}

bool Machine::HostWait(int64_t micros) {
  bool woke = clock_->Wait(micros);
  last_host_wait_ = Now();
  if (woke) last_event_ = window_now_;
  return woke;
}

void Machine::Idle(int64_t max_micros) {
  int64_t now = Now();
  InterruptWindow();
  bool drawn = Present();
  // A key that arrived since the last release, or keys the host holds back (a
  // paste): give the slice back without sleeping, so the program answers at once.
  // A key the program leaves unread keeps it awake only once.
  bool fresh_key = keyboard.presses() != presses_seen_;
  presses_seen_ = keyboard.presses();
  // Likewise a device that interrupted since the last release (a caller's byte taken
  // in, room for more output): the program gets to it before the host sleeps.
  bool fresh_interrupt = interrupts_taken_ != interrupts_seen_;
  interrupts_seen_ = interrupts_taken_;
  if (fresh_key || fresh_interrupt || host_input_pending_ || com.HasWork() || fossil.HasWork()) {
    last_event_ = now;
    // A flood never lets the program sleep; the sysop is served all the same.
    if (now - last_host_wait_ >= kHostServicePeriod || now < last_host_wait_) {
      HostWait(0);
      InterruptWindow();
    }
    return;
  }
  if (drawn) last_event_ = now;
  int64_t slice = std::min(max_micros, now - last_event_ >= kQuietAfter ? kQuietSlice : kIdleSlice);
  int64_t timeout = com.NextTimeout();
  if (timeout != INT64_MAX) slice = std::clamp<int64_t>(timeout - now, 0, slice);
  HostWait(slice);  // the windows after a wait work with the time it ended at
  InterruptWindow();
}

void Machine::Delay(int64_t micros) {
  if (micros <= 0) {
    // A wait of no time, asked by a program at work between its steps: the devices
    // move, and every few milliseconds the screen is drawn and the host's sources
    // (the sysop's keys, consoles) are looked at, without a sleep.
    int64_t now = Now();
    InterruptWindow();
    if (now - last_host_wait_ >= kHostServicePeriod || now < last_host_wait_) {
      Present();
      HostWait(0);
      InterruptWindow();
    }
    return;
  }
  int64_t deadline = Now() + micros;
  for (;;) {
    InterruptWindow();
    int64_t left = deadline - Now();
    if (left <= 0) break;
    if (Present()) last_event_ = window_now_;
    int64_t wait = left < kIdleSlice ? left : kIdleSlice;
    if (com.HasWork() || fossil.HasWork()) wait = 0;
    int64_t timeout = com.NextTimeout();
    if (timeout != INT64_MAX) wait = std::clamp<int64_t>(timeout - Now(), 0, wait);
    HostWait(wait);
  }
  // A program that times a beep or a modem's pause is at work: the waits that
  // follow are not slowed.
  last_event_ = window_now_;
}

}  // namespace pc
