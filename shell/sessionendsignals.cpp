/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal using a socket pair. The handler writes the
 * signal number as one byte into one end. A QSocketNotifier on the other end reads those bytes on
 * the event loop and emits `received` for each. The constructor installs the handlers and keeps
 * the previous ones; the destructor puts them back before closing both ends.
 */
#include "shell/sessionendsignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler writes to; the only state a signal handler may touch.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, and write can change it, so errno is
    // restored after the write.
    const int saved = errno;
    const char byte = char(signalNumber);
    if (writeEnd >= 0)
        (void)::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

class SessionEndSignals::Private
{
public:
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, kSignals.size()> previous{};
};

SessionEndSignals::SessionEndSignals(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // A non-negative write end means another instance is still live, since the handler can serve
    // only one pipe.
    if (writeEnd >= 0)
        throw std::logic_error("only one SessionEndSignals may exist at a time");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, d->fds) != 0)
        throw std::runtime_error("cannot create the session-end signal pipe");
    // The write end is published before the handlers are installed below, so no handler runs
    // without a pipe to write to.
    writeEnd = d->fds[0];
    d->notifier = std::make_unique<QSocketNotifier>(d->fds[1], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // The socket is non-blocking, so the loop drains every queued byte, for example two quick
        // signals, and then read fails instead of waiting.
        while (::read(d->fds[1], &byte, 1) == 1)
            emit received(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &d->previous[i]);
}

SessionEndSignals::~SessionEndSignals()
{
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &d->previous[i], nullptr);
    // The old handlers are already back, so clearing the write end before closing means no handler
    // writes to a closed descriptor.
    writeEnd = -1;
    d->notifier.reset();
    ::close(d->fds[0]);
    ::close(d->fds[1]);
}
