#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <memory>

// Optional recorder of the pet window's input path: one compact JSON object per line, written to a
// file and to standard error, with a heartbeat line every second from its own thread. Off (every call
// returns at once) when constructed with an empty path.
class InputDiagnostics
{
public:
    static constexpr quint64 MaxLines = 1024;
    static constexpr quint64 MaxBytes = 2097152;
    static constexpr quint64 OrdinaryMaxLines = 992;
    static constexpr quint64 OrdinaryMaxBytes = 2031616;

    // Throws std::system_error when the heartbeat thread cannot be started.
    explicit InputDiagnostics(const QString &path,
                              std::chrono::milliseconds heartbeatInterval = std::chrono::seconds(1));
    ~InputDiagnostics();
    InputDiagnostics(const InputDiagnostics &) = delete;
    InputDiagnostics &operator=(const InputDiagnostics &) = delete;

    bool enabled() const;
    void record(const QString &kind, const QJsonObject &fields, bool important);
    // Drops the window hooks; none is attached in this program, so this only keeps the contract.
    void detach();

    // Kernel plus user CPU time of the thread that created the recorder, in ms; -1 when unavailable.
    qint64 guiThreadCpuMs() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
