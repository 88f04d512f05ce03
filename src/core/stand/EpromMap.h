#pragma once
// Where the stand keeps its settings in its 256-byte EPROM, and the firmware
// in its FLASH. Multi-byte values are low byte first.
#include <cstdint>

constexpr uint8_t kStandNumberEpromAddress = 0x10;   // 1 byte, 1..254
constexpr uint8_t kFusesEpromAddress = 0x80;         // 14 bytes: the firmware's configuration (300000h..)
constexpr uint8_t kLengthEpromAddress = 0x90;        // 2 bytes: the firmware's length
constexpr uint8_t kSerialRangeEpromAddress = 0x92;   // one 32-byte block from here holds the range:
constexpr uint8_t kSerialCountEpromAddress = 0x92;   //   3 bytes: serial numbers left
constexpr uint8_t kSerialStartEpromAddress = 0x96;   //   number (2 bytes), year (1 byte) of the next one
constexpr uint8_t kSerialLastEpromAddress = 0x9A;    //   number (2 bytes), year (1 byte) of the last one
constexpr uint8_t kBoardVersionEpromAddress = 0x9E;  // 1 byte: the gas meter board's version

constexpr uint16_t kFirmwareFlashAddress = 0x8000;   // the firmware image, up to FFFFh
