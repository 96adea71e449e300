// The host's two records, byte arrays of their exact size with the fields the kit
// reads at their offsets. Every other byte is carried through unchanged.
#pragma once

#include "base/record.h"
#include "base/text.h"

// The setters are for the host-file tool and tests: the kit itself changes only
// SecurityLevel, KillUser, Vip and TimeLeft. Texts whose length only the host knows
// are set within a room of their own: BirthDate 9 (up to the bytes that follow),
// SysopName and BbsLocation 31 (as BoardName), DisplayDir 80 (a DOS path).

// The caller's record, PCEDOOR.DA + node digit.
class DropFileRecord : public Record<1704> {
 public:
  // Each getter below shares its offset with its setter, so an offset must change in both or a
  // value is written where it is not read. The room of 31 from 0 ends where Location begins.
  Text UserName() const { return TextAt(0); }
  void SetUserName(std::string_view s) { SetTextAt(0, 31, s); }
  Text Location() const { return TextAt(31); }
  // Offset 31 plus room 47 gives 78, the start of PhoneNumber; a larger room would let a long text
  // run into it.
  void SetLocation(std::string_view s) { SetTextAt(31, 47, s); }
  Text PhoneNumber() const { return TextAt(78); }
  void SetPhoneNumber(std::string_view s) { SetTextAt(78, 16, s); }
  // The time and the three dates lie 9 bytes apart at 94, 103, 112 and 121, which is why their
  // rooms are 9.
  Text LastTime() const { return TextAt(94); }
  void SetLastTime(std::string_view s) { SetTextAt(94, 9, s); }
  Text LastDate() const { return TextAt(103); }
  void SetLastDate(std::string_view s) { SetTextAt(103, 9, s); }
  Text FirstDate() const { return TextAt(112); }
  void SetFirstDate(std::string_view s) { SetTextAt(112, 9, s); }
  Text BirthDate() const { return TextAt(121); }
  void SetBirthDate(std::string_view s) { SetTextAt(121, 9, s); }
  // From here to TimePerDay the 16-bit fields lie two bytes apart without a gap, 1139 to 1161.
  uint16_t MessagesPosted() const { return Word(1139); }
  void SetMessagesPosted(uint16_t v) { SetWord(1139, v); }
  uint16_t MessagesReceived() const { return Word(1141); }
  void SetMessagesReceived(uint16_t v) { SetWord(1141, v); }
  // A change made in memory reaches the host only at exit, when SaveHostFiles writes the record
  // back, provided the file still holds what was read.
  uint16_t SecurityLevel() const { return Word(1143); }
  void SetSecurityLevel(uint16_t v) { SetWord(1143, v); }
  uint16_t LastConference() const { return Word(1145); }
  void SetLastConference(uint16_t v) { SetWord(1145, v); }
  uint16_t Calls() const { return Word(1147); }
  void SetCalls(uint16_t v) { SetWord(1147, v); }
  uint16_t Uploads() const { return Word(1149); }
  void SetUploads(uint16_t v) { SetWord(1149, v); }
  uint16_t Downloads() const { return Word(1151); }
  void SetDownloads(uint16_t v) { SetWord(1151, v); }
  uint16_t Ratio() const { return Word(1153); }
  void SetRatio(uint16_t v) { SetWord(1153, v); }
  uint16_t RatioType() const { return Word(1155); }
  void SetRatioType(uint16_t v) { SetWord(1155, v); }
  uint16_t ScreenLength() const { return Word(1157); }
  void SetScreenLength(uint16_t v) { SetWord(1157, v); }
  uint16_t ComputerType() const { return Word(1159); }
  void SetComputerType(uint16_t v) { SetWord(1159, v); }
  uint16_t TimePerDay() const { return Word(1161); }
  void SetTimePerDay(uint16_t v) { SetWord(1161, v); }
  // TimePerDay ends at 1163, yet this field starts at 1165. Offsets follow the host's layout, so
  // such gaps must stay.
  int32_t DownloadBytesToday() const { return Int32(1165); }
  void SetDownloadBytesToday(int32_t v) { SetInt32(1165, v); }
  int32_t UploadBytes() const { return Int32(1173); }
  void SetUploadBytes(int32_t v) { SetInt32(1173, v); }
  int32_t DownloadBytes() const { return Int32(1177); }
  void SetDownloadBytes(int32_t v) { SetInt32(1177, v); }
  uint8_t KillUser() const { return Byte(1184); }
  void SetKillUser(uint8_t v) { SetByte(1184, v); }
  uint8_t Vip() const { return Byte(1193); }
  void SetVip(uint8_t v) { SetByte(1193, v); }
  Text Comment() const { return TextAt(1205); }
  // Room 46 from 1205 ends at 1251, the first byte of UploadBytesWeek.
  void SetComment(std::string_view s) { SetTextAt(1205, 46, s); }
  int32_t UploadBytesWeek() const { return Int32(1251); }
  void SetUploadBytesWeek(int32_t v) { SetInt32(1251, v); }
  int32_t DownloadBytesWeek() const { return Int32(1255); }
  void SetDownloadBytesWeek(int32_t v) { SetInt32(1255, v); }
  uint16_t TopUploadCps() const { return Word(1260); }
  void SetTopUploadCps(uint16_t v) { SetWord(1260, v); }
  uint16_t TopDownloadCps() const { return Word(1262); }
  void SetTopDownloadCps(uint16_t v) { SetWord(1262, v); }
  int32_t ByteCredit() const { return Int32(1264); }
  void SetByteCredit(int32_t v) { SetInt32(1264, v); }
  // Signed, unlike the Word fields: bytes that mean -1 here would read as 65535 through Word.
  int16_t FileCredit() const { return Int16(1268); }
  void SetFileCredit(int16_t v) { SetInt16(1268, v); }
  int32_t UploadBytesMonth() const { return Int32(1272); }
  void SetUploadBytesMonth(int32_t v) { SetInt32(1272, v); }
  int32_t DownloadBytesMonth() const { return Int32(1276); }
  void SetDownloadBytesMonth(int32_t v) { SetInt32(1276, v); }
  uint8_t ChatMark() const { return Byte(1285); }
  void SetChatMark(uint8_t v) { SetByte(1285, v); }
  // Counts from 1: PortStartup accepts 1 to 8 and opens the port numbered one less, so 1 opens
  // number 0. Another value ends the door there.
  uint8_t CommPort() const { return Byte(1306); }
  void SetCommPort(uint8_t v) { SetByte(1306, v); }
  // Needs 32 bits, since a rate such as 115200 does not fit in 16.
  int32_t BaudRate() const { return Int32(1307); }
  void SetBaudRate(int32_t v) { SetInt32(1307, v); }
  int32_t LockRate() const { return Int32(1311); }
  void SetLockRate(int32_t v) { SetInt32(1311, v); }
  uint8_t Conference() const { return Byte(1315); }
  void SetConference(uint8_t v) { SetByte(1315, v); }
  uint8_t HostNode() const { return Byte(1316); }
  void SetHostNode(uint8_t v) { SetByte(1316, v); }
  // BeginFromDropFile copies this into TimeLimit, from which MinutesLeft counts down.
  int16_t TimeLeft() const { return Int16(1317); }
  // At exit SaveHostFiles stores MinutesLeft here while TimeLimitOn is set: 30 minutes read and 12
  // gone by stores 18. Signed, because a call that overran gives a negative number.
  void SetTimeLeft(int16_t v) { SetInt16(1317, v); }
  // Tested only against zero: a value other than 0 turns AnsiOn on, and the -A switch can still
  // turn it off afterwards.
  uint8_t AnsiFlag() const { return Byte(1319); }
  void SetAnsiFlag(uint8_t v) { SetByte(1319, v); }
  // Zero makes the session a remote one; a nonzero value sets LocalMode.
  uint8_t LocalFlag() const { return Byte(1383); }
  void SetLocalFlag(uint8_t v) { SetByte(1383, v); }
  // PortStartup compares this with 3 alone: 3 selects the FOSSIL driver, another value the UART
  // driver.
  uint8_t CommType() const { return Byte(1384); }
  void SetCommType(uint8_t v) { SetByte(1384, v); }
};

// The node's configuration record, EXPRESS.CF + node digit.
class HostConfigRecord : public Record<15211> {
 public:
  // Entry i starts at 1232 + 16 * i, so entry 3 is at 1280.
  static constexpr size_t kComputerTypes = 1232;
  static constexpr size_t kComputerTypeSize = 16;
  // The offsets are 11 apart, the same as kColorRoom, so a full colour text stops right before the
  // next one. The two chat colours at 3662 and 3673 follow the same rule.
  static constexpr size_t kThemeColors[4] = {1920, 1931, 1942, 1953};
  static constexpr size_t kChatColors[2] = {3662, 3673};
  static constexpr size_t kColorRoom = 11;

  Text BoardName() const { return TextAt(501); }
  void SetBoardName(std::string_view s) { SetTextAt(501, 31, s); }
  Text SysopName() const { return TextAt(532); }
  void SetSysopName(std::string_view s) { SetTextAt(532, 31, s); }
  Text DisplayDir() const { return TextAt(1798); }
  void SetDisplayDir(std::string_view s) { SetTextAt(1798, 80, s); }
  // Entry i (from 0) of the computer-type table.
  Text ComputerTypeName(size_t i) const { return TextAt(kComputerTypes + i * kComputerTypeSize); }
  // The index is not checked here. Entry 34 covers 1776 to 1791, but entry 35 would start at 1792
  // and run into DisplayDir at 1798, so callers must keep i below 35.
  void SetComputerTypeName(size_t i, std::string_view s) {
    SetTextAt(kComputerTypes + i * kComputerTypeSize, kComputerTypeSize, s);
  }
  Text ThemeColor(int n) const { return TextAt(kThemeColors[n - 1]); }  // n = 1..4
  // n counts from 1, so n = 2 writes at 1931; 0 or 5 would index outside the offset table.
  void SetThemeColor(int n, std::string_view s) { SetTextAt(kThemeColors[n - 1], kColorRoom, s); }
  Text SysopChatColor() const { return TextAt(kChatColors[0]); }
  Text CallerChatColor() const { return TextAt(kChatColors[1]); }
  void SetSysopChatColor(std::string_view s) { SetTextAt(kChatColors[0], kColorRoom, s); }
  void SetCallerChatColor(std::string_view s) { SetTextAt(kChatColors[1], kColorRoom, s); }
  // Used only together with PortBase: PortStartup hands both to the UART driver when neither is
  // zero, and otherwise sets no address.
  uint8_t PortIrq() const { return Byte(5053); }
  void SetPortIrq(uint8_t v) { SetByte(5053, v); }
  uint16_t PortBase() const { return Word(5054); }
  void SetPortBase(uint16_t v) { SetWord(5054, v); }
  Text BbsLocation() const { return TextAt(5271); }
  void SetBbsLocation(std::string_view s) { SetTextAt(5271, 31, s); }
};
