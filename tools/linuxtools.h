#pragma once

#include "tools/nativetools.h"
#include "tools/pulseaudiovolume.h"

#include <functional>
#include <memory>

class X11ClipboardReader;

namespace PetTools {

// The tools backend of a Linux desktop: file identities from statx, programs started detached, the
// system volume on the sound server's default sink, the X clipboard read off the GUI thread, and
// honest refusals where this desktop offers no such service (trash receipts, icon positions).
class LinuxTools final : public NativeTools
{
public:
    // Starts a program detached; true when it was started.
    using Launcher = std::function<bool(const QString &program)>;

    // An empty launcher starts programs with QProcess::startDetached; the sound server is the
    // desktop's own unless another is given.
    explicit LinuxTools(Launcher launcher = {}, PulseAudioVolume sound = PulseAudioVolume());

    QString fileIdentity(const QString &path) const override;
    QByteArray bookmark(const QString &path, QString *error) const override;
    QString resolveBookmark(const QByteArray &bookmark, const QString &path, QString *error) const override;
    bool moveToTrash(const QString &path, const QString &receiptId, QString *error) override;
    bool restoreFromTrash(const QString &trashedPath, const QString &originalPath, QString *error) override;
    bool readVolume(VolumeSnapshot &out, QString *error) const override;
    void watchVolume(QObject *context, std::function<void()> changed) const override;
    bool applyVolume(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute,
                     QString *error) override;
    QVariantMap desktopSnapshot() const override;
    QFuture<ClipboardContent> readClipboard(WantClipboardText wantText, qsizetype maxTextBytes) const override;
    bool suppressClipboardCapture(const ClipboardContent &content) const override;
    bool isApplication(const QString &path) const override;
    bool launchApplication(const QString &path, QString *error) override;

private:
    Launcher m_launcher;
    PulseAudioVolume m_sound;
    mutable std::shared_ptr<X11ClipboardReader> m_clipboard; // made at the first read on an X display
};

} // namespace PetTools
