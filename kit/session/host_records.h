// The host's two records, byte arrays of their exact size with the fields the kit
// reads at their offsets. Every other byte is carried through unchanged.
#pragma once

#include "base/record.h"
#include "base/text.h"

// The caller's record, PCEDOOR.DA + node digit.
class DropFileRecord : public Record<1704> {
 public:
  Text UserName() const { return TextAt(0); }
  Text Location() const { return TextAt(31); }
  Text PhoneNumber() const { return TextAt(78); }
  Text LastTime() const { return TextAt(94); }
  Text LastDate() const { return TextAt(103); }
  Text FirstDate() const { return TextAt(112); }
  Text BirthDate() const { return TextAt(121); }
  uint16_t MessagesPosted() const { return Word(1139); }
  uint16_t MessagesReceived() const { return Word(1141); }
  uint16_t SecurityLevel() const { return Word(1143); }
  void SetSecurityLevel(uint16_t v) { SetWord(1143, v); }
  uint16_t LastConference() const { return Word(1145); }
  uint16_t Calls() const { return Word(1147); }
  uint16_t Uploads() const { return Word(1149); }
  uint16_t Downloads() const { return Word(1151); }
  uint16_t Ratio() const { return Word(1153); }
  uint16_t RatioType() const { return Word(1155); }
  uint16_t ScreenLength() const { return Word(1157); }
  uint16_t ComputerType() const { return Word(1159); }
  uint16_t TimePerDay() const { return Word(1161); }
  int32_t DownloadBytesToday() const { return Int32(1165); }
  int32_t UploadBytes() const { return Int32(1173); }
  int32_t DownloadBytes() const { return Int32(1177); }
  uint8_t KillUser() const { return Byte(1184); }
  void SetKillUser(uint8_t v) { SetByte(1184, v); }
  uint8_t Vip() const { return Byte(1193); }
  void SetVip(uint8_t v) { SetByte(1193, v); }
  Text Comment() const { return TextAt(1205); }
  int32_t UploadBytesWeek() const { return Int32(1251); }
  int32_t DownloadBytesWeek() const { return Int32(1255); }
  uint16_t TopUploadCps() const { return Word(1260); }
  uint16_t TopDownloadCps() const { return Word(1262); }
  int32_t ByteCredit() const { return Int32(1264); }
  int16_t FileCredit() const { return Int16(1268); }
  int32_t UploadBytesMonth() const { return Int32(1272); }
  int32_t DownloadBytesMonth() const { return Int32(1276); }
  uint8_t ChatMark() const { return Byte(1285); }
  uint8_t CommPort() const { return Byte(1306); }
  int32_t BaudRate() const { return Int32(1307); }
  int32_t LockRate() const { return Int32(1311); }
  uint8_t Conference() const { return Byte(1315); }
  uint8_t HostNode() const { return Byte(1316); }
  int16_t TimeLeft() const { return Int16(1317); }
  void SetTimeLeft(int16_t v) { SetInt16(1317, v); }
  uint8_t AnsiFlag() const { return Byte(1319); }
  uint8_t LocalFlag() const { return Byte(1383); }
  uint8_t CommType() const { return Byte(1384); }
};

// The node's configuration record, EXPRESS.CF + node digit.
class HostConfigRecord : public Record<15211> {
 public:
  static constexpr size_t kComputerTypes = 1232;
  static constexpr size_t kComputerTypeSize = 16;
  static constexpr size_t kThemeColors[4] = {1920, 1931, 1942, 1953};
  static constexpr size_t kChatColors[2] = {3662, 3673};
  static constexpr size_t kColorRoom = 11;

  Text BoardName() const { return TextAt(501); }
  Text SysopName() const { return TextAt(532); }
  Text DisplayDir() const { return TextAt(1798); }
  // Entry i (from 0) of the computer-type table.
  Text ComputerTypeName(size_t i) const { return TextAt(kComputerTypes + i * kComputerTypeSize); }
  Text ThemeColor(int n) const { return TextAt(kThemeColors[n - 1]); }  // n = 1..4
  void SetThemeColor(int n, std::string_view s) { SetTextAt(kThemeColors[n - 1], kColorRoom, s); }
  Text SysopChatColor() const { return TextAt(kChatColors[0]); }
  Text CallerChatColor() const { return TextAt(kChatColors[1]); }
  void SetSysopChatColor(std::string_view s) { SetTextAt(kChatColors[0], kColorRoom, s); }
  void SetCallerChatColor(std::string_view s) { SetTextAt(kChatColors[1], kColorRoom, s); }
  uint8_t PortIrq() const { return Byte(5053); }
  uint16_t PortBase() const { return Word(5054); }
  Text BbsLocation() const { return TextAt(5271); }
};
