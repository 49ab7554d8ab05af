/*
 * Delivers SIGTERM and SIGINT to a handler on the Qt event loop through a pipe. The signal handler
 * writes the signal number as one byte, and a QSocketNotifier on the read end calls Drain, which
 * passes each byte to the handler. The pipe is file-scope because the signal handler cannot reach
 * the object.
 */
#include "app/TermSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT};

// errno is restored because the signal can interrupt code that is about to read it. When the
// non-blocking pipe is full, the byte is dropped.
extern "C" void OnTerminationSignal(int sig)
{
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}
} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> handler) : m_handler(std::move(handler))
{
    // While another instance holds the pipe, this one gets no notifier: its handler is never
    // called, and its destructor does nothing.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // one at a time
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    SetHandler(OnTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // The default action is restored before the pipe closes, so a late signal does not write to a
    // closed descriptor.
    SetHandler(SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::Drain()
{
    char bytes[16];
    ssize_t n;
    // The read end is non-blocking, so the loop ends once the pipe is empty.
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            m_handler(bytes[i]);
    }
}
