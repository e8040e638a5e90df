#pragma once

#include "storage/clock.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QJsonArray;
class QJsonObject;
class QWindow;

namespace PetPlayback {

class SessionNotifications;

// Keeps a bounded diagnostic log of the pet window's session changes, power broadcasts and the
// application's state changes. It never pauses or resumes playback: every record says so.
class WindowLifecycleObserver : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:

    static constexpr int MaxLogRecords = 128;

    // An empty platform means this machine's, which has no session notifications.
    explicit WindowLifecycleObserver(QObject *parent = nullptr, std::shared_ptr<SessionNotifications> platform = {},
                                     Clock clock = {});
    ~WindowLifecycleObserver() override;

    void attach(QWindow *window);
    void detach();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    QJsonArray records() const;
    quint64 droppedRecords() const;
    bool isAttached() const;
    bool isRegistered() const;
    bool isUnregistered() const;
    QString lastError() const;

private:
    void log(const QString &event, const QJsonObject &fields);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetPlayback
