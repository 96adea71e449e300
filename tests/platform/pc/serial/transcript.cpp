/*
 * Drives the emulated machine's ports, interrupts and clock from text scripts and checks what
 * comes back. Run splits a script into lines and Step carries out each one at once, on the global
 * machine or on the ScriptedLine it was given. A script set with Handler goes through the same Run
 * when its vector is taken, so its steps land between those of the main script. Both share the log
 * of taken vectors, which INT and NO steps work through in order, and the mark up to which SENT
 * has compared.
 */
#include "tests/platform/pc/serial/transcript.h"

#include <gtest/gtest.h>

#include <sstream>

namespace test {

namespace {

// A quoted text with C escapes (\r, \n, \xNN, \\, \").
std::string Quoted(std::istream& in) {
  std::string rest;
  std::getline(in, rest);
  size_t open = rest.find('"'), close = rest.rfind('"');
  std::string raw = rest.substr(open + 1, close - open - 1), out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char c = raw[++i];
    if (c == 'r')
      out += '\r';
    else if (c == 'n')
      out += '\n';
    else if (c == 'x') {
      // Exactly two hex digits belong to the escape, so \x41B is 'A' followed by 'B'.
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else
      out += c;
  }
  return out;
}

int Hex(const std::string& s) {
  return std::stoi(s, nullptr, 16);
}

}  // namespace

Transcript::Transcript(pc::MachineConfig config) : host({"TEST.EXE"}, {}, config) {}

pc::MachineConfig Transcript::WithPort(int n, ScriptedLine& line, pc::UartClass cls, uint16_t base,
                                       uint8_t irq, pc::BiosKind bios) {
  pc::MachineConfig config;
  config.bios = bios;
  config.com[n - 1] = {&line, cls, base, irq};
  return config;
}

void Transcript::Handler(uint8_t vector, std::string script, ScriptedLine* line) {
  // The script is copied into the handler, but the Transcript and the line are held by pointer and
  // must live as long as the vector can fire. The vector is logged before the script runs, so an
  // INT step inside it finds its own interrupt.
  pc::TheMachine().cpu.SetVector(vector, [this, vector, script, line](pc::Registers&) {
    taken_.push_back(vector);
    Run(script, line);
  });
}

void Transcript::Run(const std::string& script, ScriptedLine* line) {
  std::istringstream lines(script);
  std::string step;
  while (std::getline(lines, step)) {
    size_t first = step.find_first_not_of(" \t");
    if (first == std::string::npos || step[first] == '#') continue;
    SCOPED_TRACE(step.substr(first));
    Step(step.substr(first), line);
  }
}

// `line` may be null in a handler, whose script then has to keep to port, CPU and time steps.
void Transcript::Step(const std::string& step, ScriptedLine* line) {
  pc::Machine& m = pc::TheMachine();
  std::istringstream in(step);
  std::string op;
  in >> op;
  if (op == "OUT") {
    std::string port, value;
    in >> port >> value;
    m.io.Out(static_cast<uint16_t>(Hex(port)), static_cast<uint8_t>(Hex(value)));
  } else if (op == "IN") {
    std::string port, arrow, value;
    in >> port >> arrow >> value;
    int got = m.io.In(static_cast<uint16_t>(Hex(port)));
    if (arrow == "->") {
      EXPECT_EQ(got, Hex(value)) << std::hex << "read " << got;
    }
  } else if (op == "IRQ") {
    int irq;
    std::string state;
    in >> irq >> state;
    bool high = false;
    // Ports can share a request line, so it counts as high when one of them asks.
    for (int n = 0; n < pc::kComPorts; ++n)
      if (m.com.Present(n) && m.com.Place(n).irq == irq) high |= m.com.uart(n).irq();
    EXPECT_EQ(high, state == "raised");
  } else if (op == "CALLER") {
    std::string rest;
    in >> std::ws;
    if (in.peek() == '"') {
      line->Push(Quoted(in));
    } else {
      std::string byte, err, bits;
      in >> byte >> err >> bits;
      line->PushWithErrors(static_cast<uint8_t>(Hex(byte)), static_cast<uint8_t>(Hex(bits)));
    }
  } else if (op == "SENT") {
    in >> std::ws;
    EXPECT_EQ(line->sent.substr(sent_seen_), Quoted(in));
    sent_seen_ = line->sent.size();
  } else if (op == "HOLD") {
    std::string n;
    in >> n;
    // The limit is a total: HOLD 1 after three sent bytes sets it to 4.
    line->transmit_limit = n == "-" ? static_cast<size_t>(-1) : line->sent.size() + std::stoul(n);
  } else if (op == "DCD" || op == "DSR" || op == "CTS" || op == "RI") {
    int level;
    in >> level;
    bool& pin = op == "DCD"   ? line->inputs.dcd
                : op == "DSR" ? line->inputs.dsr
                : op == "CTS" ? line->inputs.cts
                              : line->inputs.ri;
    pin = level != 0;
  } else if (op == "FORMAT") {
    uint32_t baud;
    std::string lcr;
    in >> baud >> lcr;
    EXPECT_EQ(line->format.baud, baud);
    EXPECT_EQ(line->format.lcr, Hex(lcr));
  } else if (op == "FORMATS") {
    int n;
    in >> n;
    EXPECT_EQ(line->format_changes, n);
  } else if (op == "DTR") {
    int dtr, rts;
    std::string rts_word;
    in >> dtr >> rts_word >> rts;
    EXPECT_EQ(line->dtr, dtr != 0);
    EXPECT_EQ(line->rts, rts != 0);
  } else if (op == "WAIT") {
    int64_t micros;
    in >> micros;
    m.Delay(micros);
  } else if (op == "WINDOW") {
    m.InterruptWindow();
  } else if (op == "STI") {
    m.cpu.EnableInterrupts();
  } else if (op == "CLI") {
    m.cpu.DisableInterrupts();
  } else if (op == "FLAG") {
    int on;
    in >> on;
    EXPECT_EQ(m.cpu.InterruptsEnabled(), on != 0);
  } else if (op == "INT") {
    std::string vector;
    in >> vector;
    // The assertion leaves only Step and keeps the index below in range; Run goes on with the next
    // line.
    ASSERT_LT(checked_, taken_.size()) << "no interrupt taken";
    EXPECT_EQ(taken_[checked_++], Hex(vector));
  } else if (op == "NO") {
    // The message can call back() because it is built only on a mismatch, and checked_ never
    // exceeds the log's size, so the log is not empty then.
    EXPECT_EQ(taken_.size(), checked_) << "an interrupt was taken at " << std::hex << taken_.back();
    checked_ = taken_.size();
  } else {
    ADD_FAILURE() << "unknown step";
  }
}

}  // namespace test
