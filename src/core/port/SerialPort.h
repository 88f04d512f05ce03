#pragma once
// Serial channel: one terminal device, synchronous transfers with per-byte
// time-outs (c ms between bytes, m*n + c ms in all), optional trace.
#include <cstdint>
#include <string>

class SerialPort {
public:
    enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
    enum class StopBits : uint8_t { One, Two };
    enum class Queue { Input, Output, Both };

    SerialPort();
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Line settings, in force from the next open(). A speed the line cannot
    // take makes open() fail.
    void setSpeed(uint32_t baud) { speed_ = baud; }
    uint32_t speed() const { return speed_; }
    void setParity(Parity parity) { parity_ = parity; }
    Parity parity() const { return parity_; }
    void setStopBits(StopBits stopBits) { stopBits_ = stopBits; }
    StopBits stopBits() const { return stopBits_; }
    // c of the time-outs, in ms; in force at once.
    void setTimeout(uint32_t ms) { timeout_ = ms; }
    uint32_t timeout() const { return timeout_; }

    // The terminal at path, exclusively. False when it is already open, when
    // the path cannot be opened or is no terminal that takes the settings.
    bool open(const std::string& path);
    bool close();
    virtual bool isOpen() const { return fd_ != -1; }
    int fd() const { return fd_; }
    // The path the last open() tried: what "the same port" is when it comes back.
    const std::string& path() const { return path_; }
    // errno of the last open() that failed, 0 after one that worked.
    int openError() const { return openError_; }
    // The last open() found no device behind the path (a link pointing
    // nowhere, an adapter not plugged in) rather than one that refused.
    bool noDevice() const;
    // A read, write or wait failed on the open port: the device went away (a
    // USB adapter pulled out, a simulator gone). Cleared by open().
    bool deviceLost() const { return deviceLost_; }

    // Drops what waits in the queue named.
    virtual bool flush(Queue queue);
    // A write is false when the port is closed or failed; its time-out ends
    // it short without failing. A read is true only with all count bytes.
    // The count that moved is in bytesWritten() / bytesRead() either way.
    virtual bool write(const void* buffer, uint32_t count);
    virtual bool read(void* buffer, uint32_t count);
    uint32_t bytesWritten() const { return bytesWritten_; }
    uint32_t bytesRead() const { return bytesRead_; }

    // A line per transfer into Com.log of the current folder, stamped with
    // the local date and time; the file holds the latest line.
    void setTrace(bool on) { trace_ = on; }
    bool trace() const { return trace_; }

    // m of the time-outs: ms per byte at a speed, 1 from 19200 baud up.
    static uint32_t msPerByte(uint32_t baud);

private:
    // The driver calls: false when the call itself failed (the port is gone);
    // a time-out is not a failure, the count tells how many bytes moved.
    bool driverWrite(const void* buffer, uint32_t count, uint32_t& written);
    bool driverRead(void* buffer, uint32_t count, uint32_t& got);
    bool applyLineSettings();
    void requestLowLatency();
    void traceTransfer(const char* format, ...) __attribute__((format(printf, 2, 3)));

    uint32_t speed_ = 19200;
    Parity parity_ = Parity::None;
    StopBits stopBits_ = StopBits::Two;
    uint32_t timeout_ = 100;
    // m of the speed the port was opened at.
    uint32_t msPerByte_ = 0;
    int fd_ = -1;
    std::string path_;
    uint32_t bytesWritten_ = 0;
    uint32_t bytesRead_ = 0;
    int openError_ = 0;
    bool deviceLost_ = false;
    bool trace_ = false;
};
