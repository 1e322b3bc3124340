#pragma once
// A TCP proxy on 127.0.0.1 that holds every byte for a fixed time in each direction, so that
// a loopback server looks as far away as a real one (15 ms each way: a 30 ms round trip).
#include <chrono>
#include <cstdint>
#include <memory>

namespace bench {

class TDelayProxy {
public:
    // Forwards connections to 127.0.0.1:targetPort, delaying each direction by oneWay.
    TDelayProxy(std::uint16_t targetPort, std::chrono::milliseconds oneWay);
    ~TDelayProxy();
    TDelayProxy(const TDelayProxy&) = delete;
    TDelayProxy& operator=(const TDelayProxy&) = delete;

    std::uint16_t Port() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

} // namespace bench
