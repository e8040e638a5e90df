#pragma once

// A scriptable tools backend for the cases this machine cannot stage: a desktop snapshot that waits,
// identities that fail, counted calls, a scripted output device. File identities come from the real
// backend unless scripted; the sound server is never the real one.
#include "fakevolumedevice.h"
#include "tools/linuxtools.h"

#include <QMutex>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <atomic>

class FakeTools final : public PetTools::NativeTools
{
public:
    QString fileIdentity(const QString &path) const override
    {
        ++identityCalls;
        return failIdentity ? QString() : m_real.fileIdentity(path);
    }
    QByteArray bookmark(const QString &path, QString *error) const override
    {
        if (failIdentity && error)
            *error = bookmarkError;
        return failIdentity ? QByteArray() : m_real.bookmark(path, error);
    }
    QString resolveBookmark(const QByteArray &bookmark, const QString &path, QString *error) const override
    {
        return m_real.resolveBookmark(bookmark, path, error);
    }
    bool moveToTrash(const QString &path, const QString &receiptId, QString *error) override
    {
        return m_real.moveToTrash(path, receiptId, error);
    }
    bool restoreFromTrash(const QString &trashedPath, const QString &originalPath, QString *error) override
    {
        return m_real.restoreFromTrash(trashedPath, originalPath, error);
    }
    bool readVolume(VolumeSnapshot &out, QString *error) const override { return volumeDevice.read(out, error); }
    bool applyVolume(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute,
                     QString *error) override
    {
        return volumeDevice.apply(deviceId, levels, mute, error);
    }
    QVariantMap desktopSnapshot() const override
    {
        ++snapshotCalls;
        if (holdSnapshot)
            release.acquire();
        return snapshotResult;
    }
    QFuture<ClipboardContent> readClipboard(WantClipboardText wantText, qsizetype maxTextBytes) const override
    {
        return m_real.readClipboard(std::move(wantText), maxTextBytes);
    }
    bool suppressClipboardCapture(const ClipboardContent &content) const override
    {
        // The history asks on the GUI thread once it has a read's result in hand.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++clipboardResultsTaken;
        return suppressClipboard || m_real.suppressClipboardCapture(content);
    }
    bool isApplication(const QString &path) const override { return m_real.isApplication(path); }
    bool launchApplication(const QString &path, QString *) override
    {
        launched.append(path);
        return true;
    }

    mutable std::atomic<int> identityCalls {0};
    mutable std::atomic<int> snapshotCalls {0};
    mutable std::atomic<int> clipboardResultsTaken {0};
    mutable QSemaphore release;
    bool holdSnapshot = false;
    bool failIdentity = false;
    bool suppressClipboard = false;
    QString bookmarkError;
    QVariantMap snapshotResult {{QStringLiteral("message"), QStringLiteral("scripted")}};
    QStringList launched;
    // Starts without a sound server: every read fails as it would on a machine without one.
    mutable FakeVolumeDevice volumeDevice = [] {
        FakeVolumeDevice device;
        device.readError = QStringLiteral("无法连接系统声音服务（没有运行中的 PulseAudio 或 PipeWire 声音服务）。");
        return device;
    }();

private:
    PetTools::LinuxTools m_real;
};
