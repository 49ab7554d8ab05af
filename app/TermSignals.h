// SIGTERM and SIGINT (a logout, `kill`, Ctrl+C in a terminal) arrive as a
// call in the event loop instead of ending the process on the spot, so a
// running take can be finished first. The signal handler only writes the
// signal's number into a pipe that the event loop watches.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // `handler` gets the signal's number; the signals are caught for as long
    // as the object lives and take their default effect again afterwards.
    explicit TerminationSignals(std::function<void(int)> handler);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    bool Installed() const { return m_notifier != nullptr; }

private:
    void Drain();

    std::function<void(int)> m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
