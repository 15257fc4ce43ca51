/*
 * Turns SIGINT and SIGTERM into a Qt signal with a socket pair. The handler writes the signal
 * number as one byte to one end, a QSocketNotifier on the other end wakes the event loop, and
 * onReadable emits stopRequested once per byte read. The pair and the saved handlers are globals
 * because the signal handler reaches them. Only the first live instance sets things up, and its
 * destructor puts the previous handlers back and closes the pair.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devserver {

namespace {

int g_fds[2] = {-1, -1}; // [0] written by the handler, [1] read by the notifier
constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
struct sigaction g_previous[kSignals.size()];

extern "C" void onStopSignal(int signalNumber)
{
    // The write can change errno, and the code this signal interrupted may still read errno
    // afterwards.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Both ends are non-blocking, so when the pair's buffer is full the byte is dropped instead of
    // blocking inside the handler.
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    // A second instance returns here with m_notifier null, so its destructor leaves the first
    // instance's setup alone.
    if (g_fds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    ::fcntl(g_fds[0], F_SETFL, ::fcntl(g_fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(g_fds[1], F_SETFL, ::fcntl(g_fds[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void StopSignals::onReadable()
{
    unsigned char byte = 0;
    // Reads until the non-blocking read fails, so two signals that arrive before one wake-up give
    // two stopRequested emissions.
    while (::read(g_fds[1], &byte, 1) == 1)
        emit stopRequested(int(byte));
}

} // namespace devserver
