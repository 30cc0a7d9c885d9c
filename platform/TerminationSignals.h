#pragma once

#include <QObject>

class QSocketNotifier;

namespace qln {

// Turns the signals with which a desktop session, a terminal or `kill` ask a
// program to end (SIGTERM, SIGINT, SIGHUP) into a Qt signal on the GUI
// thread, so that the program ends through its ordinary close path instead
// of dying where it stands. The handler only writes the signal's number into
// a socket pair (the one thing a handler may safely do); a socket notifier
// reads it in the event loop.
//
// Threads: construct and receive on the GUI thread. One instance at a time:
// a second one takes the signals over, and the destructor gives them back
// to their default action.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the socket pair or a handler could not be set up (logged).
    bool isActive() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private:
    void onReadable();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qln
