/*
 * Builds the stand's command frames, sends them over a SerialPort and checks the fixed-length
 * replies. Every command except the board-info query goes through exchange. exchange purges both
 * queues, writes the frame, reads exactly the reply length and accepts only a reply whose bytes
 * sum to 0 modulo 256; each caller then adds its own test, such as an echoed value. Frames with
 * arguments get their last byte from seal, and 16-bit arguments go low byte first.
 */
#include "core/port/StandLink.h"

#include "core/port/SerialPort.h"

#include <cstring>

// Sums count bytes modulo 256. Since count is a uint8_t, at most 255 bytes are summed.
uint8_t checksum8(const uint8_t* bytes, uint8_t count)
{
    uint8_t sum = 0;
    for (uint8_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

std::string standIdentityText(const StandInfo& info)
{
    return "Стенд №" + std::to_string(info.standNumber) + " ПО v" + std::to_string(info.firmwareVersion);
}

namespace {

// Sets the last byte so that the whole frame sums to 0.
void seal(uint8_t* frame, uint8_t length)
{
    // For {'e', 0x20, 0} the first two bytes sum to 0x85, so the last byte becomes 0x7B, and 0x85
    // + 0x7B = 0x100, which is 0 in eight bits.
    frame[length - 1] = static_cast<uint8_t>(0u - checksum8(frame, static_cast<uint8_t>(length - 1)));
}

}  // namespace

bool StandLink::exchange(const uint8_t* frame, uint32_t frameLen, uint8_t* reply, uint32_t replyLen)
{
    if (!com_.isOpen())
        return false;
    // Purging first drops stale bytes left by an earlier exchange that timed out, so the read
    // starts at this reply.
    com_.flush(SerialPort::Queue::Both);
    // A frame that did not go out shows up as a missing reply.
    com_.write(frame, frameLen);
    if (!com_.read(reply, replyLen))
        return false;
    // The reply's last byte is its check byte; summing all replyLen bytes gives 0 only when it
    // matches.
    return checksum8(reply, static_cast<uint8_t>(replyLen)) == 0;
}

bool StandLink::queryStatus(StandStatus& status)
{
    static const uint8_t frame[2] = {'S', 0xAD};
    // The packed 13-byte record is filled straight from the line, check byte included; after a
    // failed read or sum it can hold some of the reply's bytes.
    return exchange(frame, sizeof frame, reinterpret_cast<uint8_t*>(&status), sizeof status);
}

bool StandLink::queryStandInfo(StandInfo& info)
{
    static const uint8_t frame[2] = {'N', 0xB2};
    uint8_t reply[3];
    if (!exchange(frame, sizeof frame, reply, sizeof reply))
        return false;
    // reply[2] is the check byte, already tested by exchange.
    info.standNumber = reply[0];
    info.firmwareVersion = reply[1];
    return true;
}

bool StandLink::restartStand()
{
    static const uint8_t frame[2] = {'R', 0xAE};
    uint8_t reply[2];
    return exchange(frame, sizeof frame, reply, sizeof reply);
}

bool StandLink::readEpromBlock(uint8_t address, uint8_t* dest32)
{
    uint8_t frame[3] = {'e', address, 0};
    seal(frame, sizeof frame);
    uint8_t reply[33];
    if (!exchange(frame, sizeof frame, reply, sizeof reply))
        return false;
    std::memcpy(dest32, reply, 32);
    return true;
}

bool StandLink::writeEpromByte(uint8_t address, uint8_t value)
{
    uint8_t frame[4] = {'E', address, value, 0};
    seal(frame, sizeof frame);
    uint8_t reply[2];
    // The stand echoes the written value in the first reply byte; any other value counts as
    // failure.
    return exchange(frame, sizeof frame, reply, sizeof reply) && reply[0] == value;
}

bool StandLink::readFlashBlock(uint16_t address, uint8_t* dest32)
{
    uint8_t frame[4] = {'f', static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8), 0};
    seal(frame, sizeof frame);
    uint8_t reply[33];
    if (!exchange(frame, sizeof frame, reply, sizeof reply))
        return false;
    std::memcpy(dest32, reply, 32);
    return true;
}

bool StandLink::writeFlashBlock(uint16_t address, const uint8_t* data32)
{
    uint8_t frame[36] = {'F', static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
    std::memcpy(frame + 3, data32, 32);
    seal(frame, sizeof frame);
    uint8_t reply[33];
    // Success needs all 32 bytes echoed back unchanged.
    return exchange(frame, sizeof frame, reply, sizeof reply) && std::memcmp(reply, data32, 32) == 0;
}

bool StandLink::writeSerialNumber(uint16_t number, uint8_t year)
{
    uint8_t frame[5] = {'A', static_cast<uint8_t>(number & 0xFF), static_cast<uint8_t>(number >> 8), year, 0};
    seal(frame, sizeof frame);
    uint8_t reply[2];
    return exchange(frame, sizeof frame, reply, sizeof reply) && reply[0] == 'A';
}

bool StandLink::querySerialWriteResult(uint8_t& code)
{
    static const uint8_t frame[2] = {'a', 0x9F};
    uint8_t reply[3];
    if (!exchange(frame, sizeof frame, reply, sizeof reply) || reply[0] != 'a')
        return false;
    code = reply[1];
    return true;
}

BoardInfoResult StandLink::queryBoardInfo(uint8_t reply[10])
{
    static const uint8_t frame[2] = {'D', 0xBC};
    if (!com_.isOpen())
        return BoardInfoResult::NoAnswer;
    com_.flush(SerialPort::Queue::Both);
    com_.write(frame, sizeof frame);
    // The readiness byte alone: 0 ends the exchange, without a check byte.
    if (!com_.read(reply, 1))
        return BoardInfoResult::NoAnswer;
    // Here reply holds only the 0, and no further bytes are read.
    if (reply[0] == 0)
        return BoardInfoResult::NotReady;
    if (!com_.read(reply + 1, 9))
        return BoardInfoResult::NoAnswer;
    // A ready reply is ten bytes whose last is the check byte.
    return checksum8(reply, 10) == 0 ? BoardInfoResult::Ok : BoardInfoResult::NoAnswer;
}
