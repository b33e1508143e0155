// A loopback TCP proxy that delays every chunk by a fixed time in each direction (the project's
// tests/support/delay-proxy.py), so that a run against a local server lasts as long as it would
// over a real link. Data already on its way still arrives after the client has gone, as it would.
#pragma once

class DelayProxy {
public:
    // Forwards every connection to 127.0.0.1:targetPort, each direction delayed by oneWayMs.
    DelayProxy(int targetPort, int oneWayMs);
    // Ends the proxy (its own process) and waits for it.
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // The port it listens on (127.0.0.1); 0 when it could not be started.
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
};
