// The UART driver against the UART model, a caller on the line, random traffic both
// ways and random flow settings (hardware lines and marks, XON/XOFF), on each chip.
// The caller keeps the flow rules as a well-behaved modem would. The rings' counts
// stay consistent after every step; a peek shows the byte that will be read; what
// the door writes reaches the line in order; and with input flow on and room above
// the mark for a FIFO's worth, nothing the caller sent is lost or reordered.
#include <string>

#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "fuzz/fuzz_host.h"
#include "tests/support/scripted_line.h"
#include "tests/support/uart_rig.h"

namespace {

constexpr uint8_t kXon = 0x11, kXoff = 0x13;

// A caller that holds its bytes while the door's flow lines say so, or after the
// door's XOFF until its XON.
class Caller : public test::ScriptedLine {
 public:
  uint8_t hw_lines = 0, hw_normal = 0;  // DTR 1, RTS 2: which hold us, their levels for go
  bool sw_in = false;                   // the door's XOFF holds us
  bool stopped = false;
  std::string data_seen;  // what the door sent, flow characters taken out when sw_in

  bool ReceiveReady() override { return !incoming.empty() && Go(); }
  void Transmit(uint8_t byte) override {
    ScriptedLine::Transmit(byte);
    if (sw_in && (byte == kXon || byte == kXoff)) {
      stopped = byte == kXoff;
      return;
    }
    data_seen += static_cast<char>(byte);
  }
  bool Go() const {
    uint8_t levels = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
    if ((levels & hw_lines) != (hw_normal & hw_lines)) return false;
    return !(sw_in && stopped);
  }
};

void Pump(int windows) {
  for (int i = 0; i < windows; ++i) pc::TheMachine().InterruptWindow();
}

struct Run {
  PortRecord* port = nullptr;
  Caller* line = nullptr;
  bool sw_any = false;
  std::string sent;      // the caller's data bytes, in order
  std::string consumed;  // what the door has taken from the ring
  std::string written;   // what the door's ring accepted
  uint32_t lost = 0;
  bool untracked = false;  // a read dropped a character with its error

  uint8_t Data(size_t n) {
    // Flow characters are no data once either side uses XON/XOFF.
    uint8_t b = static_cast<uint8_t>(n * 7 + 1);
    if (sw_any && (b == kXon || b == kXoff)) b = static_cast<uint8_t>(b + 1);
    return b;
  }
  void ReadOne() {
    uint16_t lost_before = port->LostCount;
    uint8_t ch = 0;
    PortDriverTable.ReadChar(port, ch);
    if (port->LostCount == 0) lost += lost_before;
    consumed += static_cast<char>(ch);
  }
  void CheckRings() const {
    const PortRecord& p = *port;
    FUZZ_CHECK(p.InUsed <= p.InSize && p.OutUsed <= p.OutSize, "in %u/%u out %u/%u", p.InUsed,
               p.InSize, p.OutUsed, p.OutSize);
    auto in_gap = (p.InHead - p.InTail + p.InSize) % p.InSize;
    auto out_gap = (p.OutHead - p.OutTail + p.OutSize) % p.OutSize;
    FUZZ_CHECK(in_gap == p.InUsed % p.InSize, "input ring pointers %ld apart, %u used",
               static_cast<long>(in_gap), p.InUsed);
    FUZZ_CHECK(out_gap == p.OutUsed % p.OutSize, "output ring pointers %ld apart, %u used",
               static_cast<long>(out_gap), p.OutUsed);
    uint16_t in_free, out_free, in_used, out_used;
    PortDriverTable.GetBufferCounts(port, in_free, out_free, in_used, out_used);
    FUZZ_CHECK(in_free + in_used == p.InSize && out_free + out_used == p.OutSize &&
                   in_used == p.InUsed && out_used == p.OutUsed,
               "buffer counts %u+%u of %u, %u+%u of %u", in_free, in_used, p.InSize, out_free,
               out_used, p.OutSize);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  static const pc::UartClass kChips[] = {pc::UartClass::k8250B, pc::UartClass::k16450,
                                         pc::UartClass::k16550, pc::UartClass::k16550A};
  test::UartSetup setup;
  uint8_t chip = in.Byte();
  setup.uart = kChips[chip % 4];
  const uint16_t in_size = static_cast<uint16_t>(48 + in.Byte() * 4);
  const uint16_t out_size = static_cast<uint16_t>(16 + in.Byte() * 4);
  const uint8_t hw_options = in.Byte(), sw_options = in.Byte() & 3;
  uint16_t full = static_cast<uint16_t>(10 + in.Word() % in_size);
  uint16_t resume = static_cast<uint16_t>(10 + in.Word() % in_size);
  const uint8_t trigger = in.Byte();

  Caller line;
  test::TestHost host({"TEST.EXE"}, {}, test::ConfigFor(&line, setup));
  InitPortRegistry();
  InitUartDriver();
  InitTimers();
  InitPortOps();
  Run r;
  r.line = &line;
  PortDriverTable.OpenPortKeepLine(r.port, 0, in_size, out_size);
  FUZZ_CHECK(r.port && CommStatus == 0, "open failed with %u", CommStatus);
  if (chip & 4) SetFifo(r.port->BaseAddress, true, trigger);
  SetDTR(r.port, true);
  SetRTS(r.port, true);
  if (hw_options) PortDriverTable.SetHardwareFlow(r.port, true, full, resume, hw_options);
  bool hw_on = hw_options && CommStatus == CommOk;
  if (sw_options) PortDriverTable.SetSoftwareFlow(r.port, true, full, resume, sw_options);
  bool sw_on = sw_options && CommStatus == CommOk;
  r.sw_any = sw_on;
  if (hw_on) {
    line.hw_lines = r.port->HwFlowLines;
    // The driver holds the caller by toggling the lines away from where they are now.
    line.hw_normal = static_cast<uint8_t>((line.dtr ? 1 : 0) | (line.rts ? 2 : 0));
  }
  line.sw_in = sw_on && (sw_options & SwFlowSendXoff);
  // Input flow holds the caller in time only with a FIFO's worth of room above the mark.
  const bool input_flow =
      ((hw_on && (hw_options & (HwFlowHoldDtr | HwFlowHoldRts))) || line.sw_in) &&
      full + 32 <= in_size;

  size_t n_sent = 0, n_written = 0;
  while (in.left() >= 2) {
    uint8_t op = in.Byte(), arg = in.Byte();
    switch (op % 9) {
      case 0:  // the caller sends
        for (int i = 0; i <= arg; ++i) {
          uint8_t b = r.Data(n_sent++);
          line.Push(std::string(1, static_cast<char>(b)));
          r.sent += static_cast<char>(b);
        }
        break;
      case 1:  // the door reads what is there
        for (int i = 0; i < arg && PortDriverTable.CharAvailable(r.port); ++i) r.ReadOne();
        break;
      case 2:  // the door writes while its ring has room
        for (int i = 0; i <= arg && PortDriverTable.TransmitReady(r.port); ++i) {
          uint8_t b = static_cast<uint8_t>(0x20 + n_written++ % 0x5F);
          PortDriverTable.WriteChar(r.port, b);
          FUZZ_CHECK(CommStatus == 0, "a write with room failed: %u", CommStatus);
          r.written += static_cast<char>(b);
        }
        break;
      case 3:
        Pump(arg % 16 + 1);
        break;
      case 4:
        ReleaseTimeSlice();
        break;
      case 5:  // the caller's modem lines
        line.inputs.cts = arg & 1;
        line.inputs.dsr = arg & 2;
        break;
      case 6:  // the caller's XON/XOFF for our output
        if (sw_on && (sw_options & 2)) line.Push(std::string(1, arg & 1 ? kXoff : kXon));
        break;
      case 7: {  // a timed peek: the byte a read will give
        uint16_t pos = static_cast<uint16_t>(1 + arg % 8);
        uint8_t ch = 0;
        PeekCharTimed(r.port, ch, pos, 1);
        size_t at = r.consumed.size() + pos - 1;
        if (CommStatus == 0 && r.lost == 0 && r.port->LostCount == 0 && !r.untracked &&
            at < r.sent.size())
          FUZZ_CHECK(ch == static_cast<uint8_t>(r.sent[at]), "peek %u showed %02x, not %02x", pos,
                     ch, static_cast<uint8_t>(r.sent[at]));
        break;
      }
      default: {  // a delimited read, timed, keeping the delimiter
        SetPortOption(r.port, OptKeepDelimiter | (arg & 0x80 ? OptPartialRead : 0));
        CharSet set;
        set.set(r.Data(arg));
        Text text;
        uint16_t lost_before = r.port->LostCount;
        ReadDelimitedTimed(r.port, text, static_cast<uint8_t>(arg % 32), set, 2);
        if (r.port->LostCount == 0) r.lost += lost_before;
        if (CommStatus == CommBufferFullError ||
            (CommStatus >= CommOverrunError && CommStatus <= CommFramingError))
          r.untracked = true;
        r.consumed += text.str();
        ClearPortOption(r.port, OptKeepDelimiter | OptPartialRead);
        break;
      }
    }
    r.CheckRings();
  }

  // The end of the call: the door lets everything through and reads the rest.
  // The caller's lines at the levels the flow settings ask for (options 80h and 40h:
  // low).
  line.inputs.cts = !(hw_on && (hw_options & 0x80));
  line.inputs.dsr = !(hw_on && (hw_options & 0x40));
  if (sw_on && (sw_options & 2)) line.Push(std::string(1, kXon));
  // Until nothing moves any more for a while: a chip without a FIFO takes a byte a
  // window, so a long flood takes long.
  for (int idle = 0; idle < 50;) {
    const size_t waiting = line.incoming.size(), queued = r.port->OutUsed;
    Pump(4);
    ReleaseTimeSlice();  // bytes under the FIFO's trigger level come with its timeout
    while (PortDriverTable.CharAvailable(r.port)) r.ReadOne();
    if (line.incoming.empty() && r.port->OutUsed == 0) break;
    idle = line.incoming.size() == waiting && r.port->OutUsed == queued ? idle + 1 : 0;
  }
  Pump(4);
  ReleaseTimeSlice();
  Pump(4);
  while (PortDriverTable.CharAvailable(r.port)) r.ReadOne();
  r.lost += r.port->LostCount;
  r.CheckRings();
  FUZZ_CHECK(line.incoming.empty(), "%zu of the caller's bytes never taken", line.incoming.size());
  FUZZ_CHECK(r.port->OutUsed == 0, "%u bytes never sent", r.port->OutUsed);
  FUZZ_CHECK(line.data_seen == r.written, "the line got %zu bytes of %zu written, or others",
             line.data_seen.size(), r.written.size());
  if (!r.untracked) {
    FUZZ_CHECK(r.consumed.size() + r.lost == r.sent.size(), "%zu read and %u lost of %zu sent",
               r.consumed.size(), r.lost, r.sent.size());
    if (input_flow) {
      FUZZ_CHECK(r.lost == 0, "%u bytes lost with input flow on", r.lost);
      FUZZ_CHECK(r.consumed == r.sent, "input reordered or changed");
    }
  }
  PortDriverTable.ReleasePort(r.port);
  return 0;
}
