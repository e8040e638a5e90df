#pragma once

#include "tools/clipboardcontent.h"

#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QObject;
struct VolumeSnapshot;

namespace PetTools {

// Every piece of operating-system work the local tools do. One instance is shared between the GUI
// thread and the desktop snapshot's pool thread; everything but desktopSnapshot is called on the
// GUI thread, and nothing called there may wait for another program.
class NativeTools
{
public:
    virtual ~NativeTools();

    // A text that names this very item (not whatever later sits at the path); links are identified
    // themselves, never followed. Empty when the item cannot be identified.
    virtual QString fileIdentity(const QString &path) const = 0;
    // The bytes that let resolveBookmark find the item again; empty when it cannot be identified.
    virtual QByteArray bookmark(const QString &path, QString *error) const = 0;
    // The path to open when the item at `path` is still the bookmarked one; else empty with a reason.
    virtual QString resolveBookmark(const QByteArray &bookmark, const QString &path, QString *error) const = 0;
    virtual bool moveToTrash(const QString &path, const QString &receiptId, QString *error) = 0;
    virtual bool restoreFromTrash(const QString &trashedPath, const QString &originalPath, QString *error) = 0;
    // One reading of the default output device; on failure `out` is untouched and `error` says why.
    virtual bool readVolume(VolumeSnapshot &out, QString *error) const = 0;
    // `changed` runs on `context`'s thread whenever readVolume may answer differently. A backend
    // whose reads always ask the device needs no watchers.
    virtual void watchVolume(QObject *context, std::function<void()> changed) const;
    // One write to the device `deviceId` while it is still the default: the levels (none leaves
    // them), then, after checking the default again, the mute switch (none leaves it). Never retried.
    virtual bool applyVolume(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute,
                             QString *error) = 0;
    // Read-only check of the desktop icon layout; runs on a pool thread, never fails by exception.
    virtual QVariantMap desktopSnapshot() const = 0;
    // Whether to fetch the text of a clipboard read, judged on its formats and marks; it may run on
    // another thread than the caller's.
    using WantClipboardText = std::function<bool(const ClipboardContent &)>;
    // One read of the system clipboard for the history: the offered formats, the data of the
    // formats suppressClipboardCapture looks at, then, unless that vetoes it and when `wantText`
    // agrees, the text (over `maxTextBytes` only flagged). Never waits for the clipboard's owner on
    // the calling thread; a later read ends an earlier one, whose result is then empty.
    virtual QFuture<ClipboardContent> readClipboard(WantClipboardText wantText, qsizetype maxTextBytes) const = 0;
    // True vetoes capturing this content. Pure: safe on any thread.
    virtual bool suppressClipboardCapture(const ClipboardContent &content) const = 0;

    // What this platform calls an application: the one test both adding and opening a shortcut use.
    virtual bool isApplication(const QString &path) const = 0;
    // Starts the program on its own, detached from this process.
    virtual bool launchApplication(const QString &path, QString *error) = 0;
};

// This machine's implementation.
std::shared_ptr<NativeTools> makeNativeTools();

} // namespace PetTools
