#pragma once
// A TCP proxy on 127.0.0.1 in front of a database server, in a thread of its own. Once a client
// sends a message holding `pattern` on a connection, the proxy either holds back everything the
// server answers on it from then on (a peer that stalls mid-answer: the connection stays open and
// silent) or cuts the connection at once. Until then, and while `Enabled` is false, it passes the
// bytes both ways.
#include <QByteArray>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pgtest {

class TStallProxy {
public:
    enum class TMode { Stall, Cut };
    TStallProxy(int serverPort, QByteArray pattern, TMode mode) : FServerPort(serverPort), FPattern(std::move(pattern)), FMode(mode)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListen, 16);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &length);
        FPort = ntohs(a.sin_port);
        ::pipe(FWake);
        FThread = std::thread([this] { Run(); });
    }
    ~TStallProxy()
    {
        FStop = true;
        (void)::write(FWake[1], "x", 1);
        FThread.join();
        for (const TPair& p : FPairs) {
            ::close(p.client);
            ::close(p.server);
        }
        ::close(FListen);
        ::close(FWake[0]);
        ::close(FWake[1]);
    }
    TStallProxy(const TStallProxy&) = delete;
    TStallProxy& operator=(const TStallProxy&) = delete;

    int Port() const { return FPort; }
    std::atomic<bool> Enabled{true};
    // Connections on which the pattern was seen (stalled or cut).
    int Hits() const { return FHits; }
    // Connections whose client side is still open.
    int OpenClients() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        int n = 0;
        for (const TPair& p : FPairs)
            n += p.client >= 0 ? 1 : 0;
        return n;
    }

private:
    struct TPair {
        int client = -1, server = -1;
        bool hit = false;
    };
    void Close(TPair& p)
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (p.client >= 0)
            ::close(p.client);
        if (p.server >= 0)
            ::close(p.server);
        p.client = p.server = -1;
    }
    void Run()
    {
        char buffer[65536];
        while (!FStop) {
            std::vector<pollfd> fds{{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}};
            std::vector<std::pair<size_t, bool>> owners;   // pair index, client side
            for (size_t i = 0; i < FPairs.size(); ++i) {
                if (FPairs[i].client < 0)
                    continue;
                fds.push_back({FPairs[i].client, POLLIN, 0});
                owners.emplace_back(i, true);
                // A stalled connection's answers stay unread with the server.
                if (!FPairs[i].hit) {
                    fds.push_back({FPairs[i].server, POLLIN, 0});
                    owners.emplace_back(i, false);
                }
            }
            if (::poll(fds.data(), fds.size(), 200) <= 0)
                continue;
            if (fds[1].revents & POLLIN) {
                const int client = ::accept(FListen, nullptr, nullptr);
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(quint16(FServerPort));
                if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    std::lock_guard<std::mutex> guard(FLock);
                    FPairs.push_back({client, server, false});
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
            for (size_t k = 2; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                TPair& p = FPairs[owners[k - 2].first];
                if (p.client < 0)
                    continue;
                const bool fromClient = owners[k - 2].second;
                const ssize_t n = ::recv(fromClient ? p.client : p.server, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    Close(p);
                    continue;
                }
                if (fromClient && Enabled && !p.hit && QByteArray::fromRawData(buffer, n).contains(FPattern)) {
                    p.hit = true;
                    ++FHits;
                    if (FMode == TMode::Cut) {
                        Close(p);
                        continue;
                    }
                }
                (void)::send(fromClient ? p.server : p.client, buffer, size_t(n), MSG_NOSIGNAL);
            }
        }
    }

    int FServerPort;
    QByteArray FPattern;
    TMode FMode;
    int FListen = -1;
    int FPort = 0;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FStop{false};
    std::atomic<int> FHits{0};
    mutable std::mutex FLock;
    std::vector<TPair> FPairs;
    std::thread FThread;
};

} // namespace pgtest
