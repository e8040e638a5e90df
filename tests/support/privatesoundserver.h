#pragma once

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <optional>

// A sound server of the test's own: `pulseaudio` on a private runtime folder with two null sinks,
// reachable only through its socket in that folder; it works as root too. Stopped when destroyed.
class PrivateSoundServer
{
public:
    static constexpr char speakers[] = "mipo_speakers";
    static constexpr char headphones[] = "mipo_headphones";
    static constexpr char speakersDescription[] = "Mipo Test Speakers";
    static constexpr char headphonesDescription[] = "Mipo Test Headphones";

    PrivateSoundServer();
    ~PrivateSoundServer();

    // Starts the server with the speakers as the default sink; false with the reason when it did not come up.
    bool start(QString *error);
    void stop();
    // The server's process, for a test that stops and continues it.
    qint64 processId() const { return m_server.processId(); }
    // The server address for PULSE_SERVER or a client's connect call.
    QString address() const;
    // Points the sound clients of this process (libpulse, Qt Multimedia) at this server.
    void exportToEnvironment() const;
    // The two cases a sound test covers: with `device`, starts this server and points the sound clients
    // of this process at it; without, points them at an address in this server's folder where none listens.
    bool exportCase(bool device, QString *error);

    // Runs pactl against this server; its standard output, or nothing when it failed.
    std::optional<QString> pactl(const QStringList &arguments) const;
    bool setDefaultSink(const QString &name) const;
    // The sink's volume as pactl prints it per channel, for example {37, 37}; empty when unreadable.
    QList<int> volumePercents(const QString &sink) const;
    // The sink's volume per channel in the server's own units (65536 is 100 %); empty when unreadable.
    QList<quint32> rawVolumes(const QString &sink) const;
    // 1 muted, 0 not, -1 unreadable.
    int muted(const QString &sink) const;

private:
    QProcessEnvironment clientEnvironment() const;
    // One capture of `field` per channel of the sink's volume.
    QStringList volumeFields(const QString &sink, const QRegularExpression &field) const;

    QTemporaryDir m_folder;
    QProcess m_server;
};
