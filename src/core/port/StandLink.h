#pragma once
// The stand's command protocol: fixed-length frames whose bytes sum to 0.
#include <cstdint>
#include <string>

class SerialPort;

uint8_t checksum8(const uint8_t* bytes, uint8_t count);

#pragma pack(push, 1)
struct StandStatus {
    uint8_t state = 0;
    uint16_t currentMicroamps = 0;
    uint16_t currentMilliamps = 0;
    uint8_t stage = 0;
    uint8_t checks1 = 0;
    uint8_t checks2 = 0;
    uint16_t number = 0;
    uint8_t year = 0;
    uint8_t events = 0;
    uint8_t check = 0;
};
#pragma pack(pop)
static_assert(sizeof(StandStatus) == 13, "StandStatus is the 13-byte reply as it is on the line");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "16-bit fields are read straight from the line, low byte first");

struct StandInfo {
    uint8_t standNumber = 0;
    uint8_t firmwareVersion = 0;
};

// "Стенд №<n> ПО v<v>" (UTF-8), the identity text of status panel 2.
std::string standIdentityText(const StandInfo& info);

enum class BoardInfoResult { NoAnswer, NotReady, Ok };

// The ten exchanges. Each one: closed port -> false at once; purge; write
// the frame; read the fixed reply; check the sum and the operation's own test.
class StandLink {
public:
    explicit StandLink(SerialPort& com) : com_(com) {}

    bool queryStatus(StandStatus& status);           // reads straight into the record
    bool queryStandInfo(StandInfo& info);            // info changes only on success
    bool restartStand();
    bool readEpromBlock(uint8_t address, uint8_t* dest32);
    bool writeEpromByte(uint8_t address, uint8_t value);
    bool readFlashBlock(uint16_t address, uint8_t* dest32);
    bool writeFlashBlock(uint16_t address, const uint8_t* data32);
    bool writeSerialNumber(uint16_t number, uint8_t year);
    bool querySerialWriteResult(uint8_t& code);
    BoardInfoResult queryBoardInfo(uint8_t reply[10]);

    SerialPort& channel() { return com_; }

private:
    bool exchange(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t replyLen);
    SerialPort& com_;
};
