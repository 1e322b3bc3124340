#include "bench/DelayProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// One direction of one connection: a reader stamps what arrives, a writer sends each piece
// once its time has come.
class TPipe {
public:
    TPipe(int from, int to, std::chrono::milliseconds delay, std::atomic<bool>& stop)
        : FFrom(from), FTo(to), FDelay(delay), FStop(stop) {
        FReader = std::thread([this] { Read(); });
        FWriter = std::thread([this] { Write(); });
    }
    ~TPipe() {
        FReader.join();
        FWriter.join();
    }

private:
    void Read() {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            pollfd p{FFrom, POLLIN, 0};
            // Without data the reader wakes every 100 ms to look at FStop, which is how a quiet
            // connection ends at shutdown.
            if (::poll(&p, 1, 100) == 0) {
                if (FStop) break;
                continue;
            }
            const ssize_t n = ::recv(FFrom, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            std::lock_guard lock(FMutex);
            // Each piece is due by its own arrival, so delays overlap: at 50 ms, pieces read at 0
            // and 10 ms go out at 50 and 60 ms. An equal delay for all keeps the queue in order of
            // time.
            FQueue.push_back({Clock::now() + FDelay, std::string(buffer.data(), std::size_t(n))});
            FReady.notify_one();
        }
        std::lock_guard lock(FMutex);
        FEnded = true;
        FReady.notify_one();
    }

    void Write() {
        for (;;) {
            std::unique_lock lock(FMutex);
            FReady.wait(lock, [&] { return !FQueue.empty() || FEnded; });
            if (FQueue.empty()) break;
            const auto due = FQueue.front().first;
            // The predicate is false at each test, so a notice of a newer piece does not cut the
            // wait short; it ends once `due` is reached.
            if (FReady.wait_until(lock, due, [&] { return false; })) continue;
            std::string bytes = std::move(FQueue.front().second);
            FQueue.pop_front();
            lock.unlock();
            for (std::size_t at = 0; at < bytes.size();) {
                // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE, which by
                // default ends the process.
                const ssize_t n = ::send(FTo, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += std::size_t(n);
            }
        }
        ::shutdown(FTo, SHUT_WR);
    }

    int FFrom;
    int FTo;
    std::chrono::milliseconds FDelay;
    std::atomic<bool>& FStop;
    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<std::pair<Clock::time_point, std::string>> FQueue;
    bool FEnded = false;
    std::thread FReader;
    std::thread FWriter;
};

struct TConnection {
    int Client;
    int Server;
    std::unique_ptr<TPipe> Up;
    std::unique_ptr<TPipe> Down;
    ~TConnection() {
        // The pipes join their threads first. Closing a descriptor while they still use it could
        // hand its number to another socket.
        Up.reset();
        Down.reset();
        ::close(Client);
        ::close(Server);
    }
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

struct TDelayProxy::TImpl {
    std::uint16_t Target = 0;
    std::chrono::milliseconds Delay{0};
    int Listener = -1;
    std::uint16_t Port = 0;
    std::atomic<bool> Stop{false};
    std::thread Acceptor;
    // Only the accepting thread adds to it, and the destructor clears it after joining that
    // thread, so no lock is needed.
    std::vector<std::unique_ptr<TConnection>> Connections;

    void Accept() {
        for (;;) {
            pollfd p{Listener, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) {
                if (Stop) return;
                continue;
            }
            const int client = ::accept(Listener, nullptr, nullptr);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in to = Loopback(Target);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // Nagle's algorithm could hold back small pieces and add a delay of its own.
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<TConnection>();
            c->Client = client;
            c->Server = server;
            // Each direction waits by itself: a `Delay` of 50 ms adds 100 ms to a request and its
            // answer.
            c->Up = std::make_unique<TPipe>(client, server, Delay, Stop);
            c->Down = std::make_unique<TPipe>(server, client, Delay, Stop);
            Connections.push_back(std::move(c));
        }
    }
};

TDelayProxy::TDelayProxy(std::uint16_t targetPort, std::chrono::milliseconds oneWay)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->Target = targetPort;
    FImpl->Delay = oneWay;
    FImpl->Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose; getsockname then reads the number back for Port().
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (::bind(FImpl->Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FImpl->Listener, 16) != 0 ||
        ::getsockname(FImpl->Listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("delay proxy: no listening socket");
    FImpl->Port = ntohs(a.sin_port);
    // Started last, as Accept reads Target, Delay and Listener without a lock.
    FImpl->Acceptor = std::thread([impl = FImpl.get()] { impl->Accept(); });
}

TDelayProxy::~TDelayProxy() {
    FImpl->Stop = true;
    FImpl->Acceptor.join();
    FImpl->Connections.clear();
    ::close(FImpl->Listener);
}

std::uint16_t TDelayProxy::Port() const {
    return FImpl->Port;
}

} // namespace bench
