#pragma once
// A TCP proxy on 127.0.0.1 in the test's own process, in front of a server,
// whose link the test makes slow, silent or broken at chosen moments: what a
// plant's network does to a stand's connection without closing it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class TcpProxy {
public:
    enum class Mode {
        Pass,   // every byte on at once
        Slow,   // every piece on after delayMs
        Hold,   // nothing on either way, the connections stay open (a new one is taken but not served);
                // what was held goes on, and a close after it, when the link passes again
        Drop,   // every byte lost; a connection that lost some is closed when the link passes again,
                // as TCP never hands on a stream with a hole
        Reset,  // every connection closed at once, new ones too
    };

    TcpProxy(const std::string& targetHost, uint16_t targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    uint16_t port() const { return port_; }
    void setMode(Mode mode, int delayMs = 0);
    Mode mode() const;
    // The next piece a client sends that holds bytes turns the link to Hold:
    // before that piece reaches the server (forward false) or just after it.
    void holdOn(const std::string& bytes, bool forward);
    bool holdFired() const;
    int connections() const { return connections_; }

private:
    void run();

    std::string targetHost_;
    uint16_t targetPort_ = 0;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Pass;
    int delayMs_ = 0;
    std::string trigger_;
    bool triggerForward_ = false;
    bool triggerFired_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};
