// The FOSSIL driver two ways. Against the resident FOSSIL with a caller on its
// line: random traffic both ways, calls and modem lines; the counts the driver
// gives agree with each other, a peek shows the byte a read gives, what the door
// writes reaches the line in order, and with RTS/CTS flow on nothing the caller
// sent is lost or reordered (without it, what arrives is still in order).
// Against an interrupt 14h that answers at random: every call returns, and the
// driver never reports more in its buffers than their sizes.
#include <map>
#include <string>

#include "comm/fossil_driver.h"
#include "comm/port_ops.h"
#include "comm/port_registry.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "fuzz/fuzz_host.h"
#include "platform/pc/machine.h"
#include "tests/support/scripted_line.h"

namespace {

// A caller that holds its bytes while the door's RTS is down, when flow is on.
class Caller : public test::ScriptedLine {
 public:
  bool obey_rts = false;
  bool ReceiveReady() override { return !incoming.empty() && (!obey_rts || rts); }
};

void Pump(int windows) {
  for (int i = 0; i < windows; ++i) pc::TheMachine().InterruptWindow();
}

void StartLibrary() {
  InitPortRegistry();
  InitFossilDriver();
  InitUartDriver();
  InitTimers();
  InitPortOps();
  SelectFossilDriver();
}

bool Subsequence(const std::string& part, const std::string& whole) {
  size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

void AgainstResident(fuzz::Bytes& in) {
  const uint8_t setup = in.Byte();
  const bool flow = setup & 1;
  Caller line;
  line.initial = {2400, 0x03};
  line.inputs.dcd = line.inputs.dsr = line.inputs.cts = true;
  pc::MachineConfig config;
  config.com[0].line = &line;
  config.fossil = true;
  test::TestHost host({"TEST.EXE"}, {}, config);
  fuzz::ArmWatchdog(host, 3'600'000'000);
  StartLibrary();
  PortRecord* port = nullptr;
  PortDriverTable.OpenPortKeepLine(port, 0, 5000, 5000);
  FUZZ_CHECK(port && CommStatus == 0, "open failed with %u", CommStatus);
  ClearPortOption(port, OptFossilWaitSend);
  if (setup & 2) SetPortOption(port, OptFossilExactFree);
  if (setup & 4) ClearPortOption(port, OptFossilEmptyQuirk);
  SetDTR(port, true);
  SetRTS(port, true);
  if (flow) {
    EnableHardwareFlow(port, 4000, 500, HwFlowHoldRts | HwFlowWatchCts);
    FUZZ_CHECK(CommStatus == 0, "RTS/CTS flow refused: %u", CommStatus);
    line.obey_rts = true;
  }

  std::string sent, consumed, written;
  size_t n_sent = 0, n_written = 0;
  auto read_one = [&] {
    uint8_t ch = 0;
    PortDriverTable.ReadChar(port, ch);
    if (CommStatus == 0) consumed += static_cast<char>(ch);
  };
  while (in.left() >= 2) {
    uint8_t op = in.Byte(), arg = in.Byte();
    switch (op % 8) {
      case 0:  // the caller sends, up to a few buffers' worth
        for (int i = 0; i <= arg * 16; ++i) {
          char b = static_cast<char>(n_sent++ * 7 + 1);
          line.Push(std::string(1, b));
          sent += b;
        }
        break;
      case 1:
        for (int i = 0; i <= arg * 8 && PortDriverTable.CharAvailable(port); ++i) read_one();
        break;
      case 2:
        for (int i = 0; i <= arg && PortDriverTable.TransmitReady(port); ++i) {
          uint8_t b = static_cast<uint8_t>(0x20 + n_written++ % 0x5F);
          PortDriverTable.WriteChar(port, b);
          if (CommStatus == 0) written += static_cast<char>(b);
        }
        break;
      case 3:
        Pump(arg % 16 + 1);
        break;
      case 4:
        ReleaseTimeSlice();
        break;
      case 5:  // the caller's modem lines; carrier stays, the FOSSIL may watch it
        line.inputs.cts = arg & 1;
        line.inputs.dsr = arg & 2;
        break;
      case 6: {  // the byte a peek shows is the one a read gives
        uint8_t peeked = 0, got = 0;
        PortDriverTable.PeekChar(port, peeked, 1);
        if (CommStatus != 0) break;
        PortDriverTable.ReadChar(port, got);
        FUZZ_CHECK(CommStatus == 0 && got == peeked, "peek showed %02x, the read gave %02x (%u)",
                   peeked, got, CommStatus);
        consumed += static_cast<char>(got);
        break;
      }
      default: {
        uint16_t in_free, out_free, in_used, out_used;
        PortDriverTable.GetBufferCounts(port, in_free, out_free, in_used, out_used);
        FUZZ_CHECK(in_free + in_used == pc::Fossil::kInSize, "input %u free %u used", in_free,
                   in_used);
        FUZZ_CHECK(InputCount(port) == in_used, "input count %u, %u used", InputCount(port),
                   in_used);
        FUZZ_CHECK(out_used <= pc::Fossil::kOutSize, "%u of output used", out_used);
        FUZZ_CHECK(in_used <= sent.size() - consumed.size(), "%u waiting of %zu not read", in_used,
                   sent.size() - consumed.size());
        break;
      }
    }
  }

  // The end of the call: the caller lets everything through, the door reads it all.
  line.inputs.cts = line.inputs.dsr = true;
  for (int idle = 0; idle < 50;) {
    const size_t waiting = line.incoming.size(), queued = line.sent.size();
    Pump(4);
    while (PortDriverTable.CharAvailable(port)) read_one();
    if (line.incoming.empty() && line.sent.size() == written.size()) break;
    idle = line.incoming.size() == waiting && line.sent.size() == queued ? idle + 1 : 0;
  }
  while (PortDriverTable.CharAvailable(port)) read_one();
  FUZZ_CHECK(line.sent == written, "the line got %zu bytes of %zu written, or others",
             line.sent.size(), written.size());
  FUZZ_CHECK(line.incoming.empty(), "%zu of the caller's bytes never taken", line.incoming.size());
  if (flow)
    FUZZ_CHECK(consumed == sent, "%zu read of %zu sent with flow on, or reordered", consumed.size(),
               sent.size());
  else
    FUZZ_CHECK(Subsequence(consumed, sent), "input reordered or changed");
  PortDriverTable.ReleasePort(port);
}

// An interrupt 14h whose answers come from the input: for each function a word
// for AX (and BX for 04h), for 1Bh the bytes of the block.
struct RandomFossil {
  std::map<uint8_t, uint16_t> ax;
  std::string block;
  uint16_t bx = 0;
  void Install() {
    pc::TheMachine().cpu.SetVector(0x14, [this](pc::Registers& r) {
      uint8_t f = r.ah();
      if (f == 0x04) r.bx = bx;
      if (f == 0x1B)
        for (size_t i = 0; i < block.size() && i < r.cx; ++i)
          pc::TheMachine().ram.Poke(r.es, static_cast<uint16_t>(r.di + i),
                                    static_cast<uint8_t>(block[i]));
      auto a = ax.find(f);
      if (a != ax.end()) r.ax = a->second;
    });
  }
};

void AgainstRandom(fuzz::Bytes& in) {
  test::TestHost host;
  fuzz::ArmWatchdog(host, 3'600'000'000);
  StartLibrary();
  RandomFossil fossil;
  const uint8_t signature = in.Byte();
  fossil.ax[0x04] = signature & 1 ? in.Word() : pc::Fossil::kSignature;
  fossil.bx = in.Word();
  fossil.block = in.Take(in.Byte() % (FossilInfoLength + 4));
  for (int n = in.Byte() % 12; n > 0; --n) {
    uint8_t f = in.Byte();
    fossil.ax[static_cast<uint8_t>(f % 0x1C)] = in.Word();
  }
  fossil.Install();
  PortRecord* port = nullptr;
  PortDriverTable.OpenPortKeepLine(port, in.Byte() % 4, 5000, 5000);
  if (!port) return;
  while (in.left() >= 3) {
    uint8_t op = in.Byte();
    uint16_t arg = in.Word();
    if (op & 0x80)
      fossil.ax[static_cast<uint8_t>(arg % 0x1C)] = static_cast<uint16_t>(arg * 0x9E37u);
    uint8_t ch = static_cast<uint8_t>(arg);
    switch (op % 12) {
      case 0:
        PortDriverTable.ReadChar(port, ch);
        break;
      case 1:
        PortDriverTable.PeekChar(port, ch, static_cast<uint16_t>(arg % 4));
        break;
      case 2:
        if (arg & 0x100)
          SetPortOption(port, OptFossilWaitSend);
        else
          ClearPortOption(port, OptFossilWaitSend);
        PortDriverTable.WriteChar(port, ch);
        break;
      case 3:
        PortDriverTable.CharAvailable(port);
        PortDriverTable.TransmitReady(port);
        CarrierDetect(port);
        break;
      case 4: {
        uint16_t in_free, out_free, in_used, out_used;
        constexpr uint16_t kFossilBits =
            OptFossilWaitSend | OptFossilExactFree | OptFossilEmptyQuirk;
        port->PortOptions =
            static_cast<uint16_t>((port->PortOptions & ~kFossilBits) | (arg & kFossilBits));
        PortDriverTable.GetBufferCounts(port, in_free, out_free, in_used, out_used);
        InputCount(port);
        break;
      }
      case 5: {
        int32_t baud = 0;
        uint8_t parity = 0, data_bits = 0, stop_bits = 0;
        PortDriverTable.GetLine(port, baud, parity, data_bits, stop_bits, arg & 0x200);
        FUZZ_CHECK(baud >= 0, "a rate of %d", baud);
        break;
      }
      case 6: {
        static const int32_t kRates[] = {300, 1200, 2400, 9600, 19200, 38400, 57600, 115200, 1000};
        PortDriverTable.SetLine(port, kRates[arg % 9], "NEO"[(arg >> 4) % 3],
                                static_cast<uint8_t>(5 + (arg >> 6) % 4),
                                static_cast<uint8_t>(1 + (arg >> 8) % 2));
        break;
      }
      case 7:
        EnableHardwareFlow(port, 4000, 500, arg & 0xFF);
        PortDriverTable.HardwareFlowState(port);
        break;
      case 8:
        PortDriverTable.SetSoftwareFlow(port, arg & 1, 100, 50, (arg >> 1) & 3);
        PortDriverTable.SoftwareFlowState(port);
        break;
      case 9:
        SetDTR(port, arg & 1);
        SetRTS(port, arg & 2);
        ModemStatusBits(port, static_cast<uint8_t>(arg >> 8));
        break;
      case 10:
        PortDriverTable.FlushBuffers(port, arg & 1, arg & 2);
        break;
      default:
        PortDriverTable.SendBreak(port);
        TransmitterEmpty(port);
        break;
    }
  }
  PortDriverTable.ReleasePort(port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  if (in.Byte() & 1)
    AgainstRandom(in);
  else
    AgainstResident(in);
  return 0;
}
