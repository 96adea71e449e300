// The modem's answers from the input, read by GetModemResponse through the port's
// delimited and timed reads with the modem record's settings from the input too.
// Read at once or arriving a byte at a time (well inside the timeout), an answer
// gives the same status, speed, error-correction flag and response; the read ends
// in its time; a speed is never negative.
#include <string>

#include "comm/modem.h"
#include "comm/port_ops.h"
#include "fuzz/fuzz_host.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "tests/support/test_port.h"

namespace {

struct Settings {
  bool verbose;
  uint8_t response_end, line_end, speed_end;
  std::string ec_text;
};

struct Outcome {
  uint16_t status = 0;
  int32_t speed = 0;
  bool corrected = false;
  std::string response;
  int16_t code = -1;
  bool operator==(const Outcome&) const = default;
};

Outcome Read(const Settings& s, const std::string& answer, bool trickle) {
  test::TestHost host;
  InitializeModules();
  test::TestPort port;
  ModemRecord* m = DoorSession.Modem;
  FUZZ_CHECK(m != nullptr, "no modem record");
  m->Verbose = s.verbose;
  m->ResponseEnd = s.response_end;
  m->LineEnd = s.line_end;
  m->SpeedEnd = s.speed_end;
  m->ErrorCorrectionText = Text(s.ec_text);
  if (trickle) {
    for (size_t i = 0; i < answer.size(); ++i)
      host.clock.After(static_cast<int64_t>(i + 1) * 10'000,
                       [&port, c = answer[i]] { port.Receive(std::string(1, c)); });
  } else {
    port.Receive(answer);
  }
  const int64_t start = host.clock.LocalMicros();
  fuzz::ArmWatchdog(host, 3'600'000'000);
  try {
    GetModemResponse(m, m->ShortTimeout);
  } catch (const test::ProgramEnded&) {
    FUZZ_CHECK(false, "the response read ended the program");
  }
  const int64_t took = host.clock.LocalMicros() - start;
  // The timeout counts from the last byte at the latest, plus the trickle itself.
  FUZZ_CHECK(took <= 60'000'000 + static_cast<int64_t>(answer.size()) * 10'000,
             "the read took %lld ms", static_cast<long long>(took / 1000));
  Outcome o{CommStatus, m->ConnectSpeed, m->ErrorCorrected, m->LastResponse.str(),
            m->LastResultCode};
  FUZZ_CHECK(o.speed >= 0, "a connect speed of %d", o.speed);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  uint8_t flags = in.Byte();
  Settings s{static_cast<bool>(flags & 1), '\r', '\n', '/', ""};
  if (flags & 2) s.response_end = in.Byte();
  if (flags & 4) s.line_end = in.Byte();
  if (flags & 8) s.speed_end = in.Byte();
  if (flags & 16) s.ec_text = in.Take(in.Byte() % 11);
  const std::string answer = in.Take(400);
  Outcome at_once = Read(s, answer, false);
  Outcome trickled = Read(s, answer, true);
  FUZZ_CHECK(at_once == trickled,
             "at once: status %u speed %d ec %d '%s' code %d; a byte at a time: status %u "
             "speed %d ec %d '%s' code %d",
             at_once.status, at_once.speed, at_once.corrected, at_once.response.c_str(),
             at_once.code, trickled.status, trickled.speed, trickled.corrected,
             trickled.response.c_str(), trickled.code);
  return 0;
}
