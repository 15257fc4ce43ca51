/*
 * Uses a self-pipe: the signal handler writes the signal number as one byte into a Unix socket
 * pair. A QSocketNotifier on the other end reads the bytes on the event loop and emits received().
 * The descriptors, signal numbers and saved previous handlers are file-level globals, shared by
 * the handler and the single active instance.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The pair from the handler to the event loop: [0] written by the handler,
// [1] read by the notifier.
int g_fds[2] = {-1, -1};

constexpr std::size_t kMaxSignals = 8;
std::array<int, kMaxSignals> g_signals{};
std::size_t g_signalCount = 0;
struct sigaction g_previous[kMaxSignals];

extern "C" void onTerminationSignal(int signalNumber)
{
    // errno is saved and restored so the interrupted code never sees a change made by write(),
    // which may be called from a signal handler.
    const int saved = errno;
    // Only one byte is sent, which holds the signal number, and received() gets the same number
    // back.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent)
{
    // A set descriptor means another instance owns the pair. This one keeps m_notifier null, so
    // isActive() is false.
    if (g_fds[0] >= 0)
        return; // another instance is catching them
    // Both ends are then made non-blocking: a full buffer drops the byte instead of stalling
    // inside the handler, and the read loop stops once the pair is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    ::fcntl(g_fds[0], F_SETFL, ::fcntl(g_fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(g_fds[1], F_SETFL, ::fcntl(g_fds[1], F_GETFL) | O_NONBLOCK);

    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    g_signalCount = 0;
    for (const int number : signalNumbers) {
        if (g_signalCount == kMaxSignals)
            break;
        // Each previous handler is saved at its signal's index so the destructor can restore the
        // pairs. A number that sigaction rejects is skipped.
        if (::sigaction(number, &action, &g_previous[g_signalCount]) == 0)
            g_signals[g_signalCount++] = number;
    }
}

TerminationSignals::~TerminationSignals()
{
    // Only the instance that built the pair restores handlers and closes the descriptors.
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < g_signalCount; ++i)
        ::sigaction(g_signals[i], &g_previous[i], nullptr);
    g_signalCount = 0;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void TerminationSignals::onReadable()
{
    unsigned char byte = 0;
    // Reads until empty, since several signals may arrive before one notification.
    while (::read(g_fds[1], &byte, 1) == 1)
        emit received(int(byte));
}

} // namespace platform
