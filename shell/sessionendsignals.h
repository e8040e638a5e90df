#pragma once

#include <QObject>

#include <memory>

// How this desktop ends a session: SIGTERM, SIGINT and SIGHUP. While an instance exists they no
// longer end the process at once; each is turned into `received` on the event loop, so the program
// can leave through its normal quit sequence. One instance at a time.
class SessionEndSignals : public QObject
{
    Q_OBJECT

public:
    explicit SessionEndSignals(QObject *parent = nullptr);
    ~SessionEndSignals() override;

signals:
    void received(int signalNumber);

private:
    class Private;
    std::unique_ptr<Private> d;
};
