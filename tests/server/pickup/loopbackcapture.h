#pragma once

// What crosses the loopback interface while a test runs, read with a raw
// packet socket (Linux; needs CAP_NET_RAW, which root has): the test asks
// whether a marker was seen in any packet. start() is false where raw
// sockets are not allowed.

#include <QByteArray>
#include <QList>
#include <QTest>

#include <atomic>
#include <mutex>

#include <thread>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class LoopbackCapture
{
public:
    explicit LoopbackCapture(QList<QByteArray> markers) : m_markers(std::move(markers))
    {
        m_seen.resize(m_markers.size());
    }
    ~LoopbackCapture() { stop(); }

    bool start()
    {
        m_fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        if (m_fd < 0)
            return false;
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = int(if_nametoindex("lo"));
        timeval timeout{0, 100000};
        if (address.sll_ifindex == 0 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Whether the marker at `index` crossed the interface.
    // Sends a datagram carrying `sentinel` across the loopback and waits
    // until the capture has read it: packets are read in order, so then
    // everything sent before has been looked at too.
    bool drain(const QByteArray& sentinel, int timeoutMs = 30000)
    {
        const int index = int(m_markers.indexOf(sentinel));
        if (index < 0 || m_fd < 0)
            return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9); // discard: nobody needs to listen
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, sentinel.constData(), size_t(sentinel.size()), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
        return QTest::qWaitFor([&] { return seen(index); }, timeoutMs);
    }

    bool seen(int index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen.at(index);
    }
    qint64 bytes() const { return m_bytes; }

private:
    void run()
    {
        QByteArray buffer(65536, '\0');
        QByteArray tail; // the end of the last packet: a marker cut in two
        while (!m_stop) {
            const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
            if (n <= 0)
                continue;
            m_bytes += n;
            const QByteArray packet = tail + buffer.left(int(n));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (int i = 0; i < m_markers.size(); ++i)
                    if (packet.contains(m_markers.at(i)))
                        m_seen[i] = true;
            }
            tail = packet.right(256);
        }
    }

    QList<QByteArray> m_markers;
    QList<bool> m_seen;
    std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_bytes{0};
    int m_fd = -1;
    std::thread m_thread;
};
