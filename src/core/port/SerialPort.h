#pragma once
// Serial channel: one port, synchronous transfers with the driver-style
// time-outs (c ms between bytes, m*n + c ms in all), optional trace.
#include <cstdint>
#include <string>

struct CommStatRecord {
    uint32_t Flags = 0;
    uint32_t InQueue = 0;   // bytes waiting in the input queue
    uint32_t OutQueue = 0;  // bytes waiting in the output queue
};

class SerialPort {
public:
    SerialPort();
    virtual ~SerialPort();

    // Fields in declaration order, defaults of a fresh object.
    int32_t Port = 1;
    // A device opened in place of the port's own (stendzorva-cli --device).
    std::string Device;
    // errno of the last Open that failed, 0 after one that worked.
    int OpenError = 0;
    // The path the last Open tried: what "the same port" is when it comes back.
    std::string OpenedPath;
    // A read, write or wait failed on an open port: the device went away (a
    // USB adapter pulled out, a simulator gone). Cleared by Open.
    bool DeviceLost = false;
    uint32_t BaudIndex = 7;
    int32_t Parity = 0;
    int32_t StopBits = 2;
    uint32_t InQueueSize = 4096;
    uint32_t OutQueueSize = 4096;
    int32_t TraceOn = 0;
    int Handle = -1;  // file descriptor; -1 is the invalid handle
    uint32_t BytesWritten = 0;
    uint32_t BytesRead = 0;
    uint8_t LastFailed = 0;
    uint32_t CommErrors = 0;
    CommStatRecord CommStat;
    uint32_t TimeoutConstant = 100;
    char TraceBuffer[256] = {};

    virtual bool IsOpen();
    virtual bool Open();
    virtual bool Close();
    virtual bool SetTimeout(uint32_t ms);
    virtual bool PutByte(int8_t b);
    virtual bool Write(const void* buffer, uint32_t count);
    virtual bool GetByte(int8_t& b);
    virtual bool GetByte(uint8_t& b);
    virtual bool Read(void* buffer, uint32_t count);
    virtual uint8_t GetByte();
    virtual bool PutByte(uint8_t b);
    virtual bool Purge(uint32_t flags);
    virtual void ClearErrors();

    bool ApplyTimeouts();
    void PurgeBuffers();
    void TraceLine(bool stamp);

    // The device that port index n names: AppDataDir + "COM<n+1>" when that
    // entry exists (a symlink to a real port or a simulator), else /dev/ttyS<n>.
    static std::string DevicePath(int32_t port);
    // The path Open uses: Device, or the port's own.
    std::string OpenPath() const { return Device.empty() ? DevicePath(Port) : Device; }

    // The last Open found no device behind the name (a link pointing nowhere,
    // an adapter not plugged in) rather than one that refused.
    bool NoDevice() const;

    static const uint32_t BaudTable[12];
    static uint32_t Multiplier(uint32_t baudIndex);

private:
    // The time-outs in force: set by ApplyTimeouts, as the driver would hold them.
    uint32_t appliedMultiplier_ = 0;
    uint32_t appliedConstant_ = 0;

    // The driver calls: false when the call itself failed (the port is gone);
    // a time-out is not a failure, the count tells how many bytes moved.
    bool DriverWrite(const void* buffer, uint32_t count, uint32_t& written);
    bool DriverRead(void* buffer, uint32_t count, uint32_t& got);
    bool ApplyLineSettings();
    void RequestLowLatency();
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Purge flags and escape codes with the driver's values.
enum : uint32_t {
    PURGE_TXABORT = 0x0001,
    PURGE_RXABORT = 0x0002,
    PURGE_TXCLEAR = 0x0004,
    PURGE_RXCLEAR = 0x0008,
};
