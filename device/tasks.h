#pragma once

#include "storage/clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <memory>
#include <optional>

namespace PetDevice {

class Organizer;
class ShutdownExecutor;

// The two device actions of the tools panel for one profile scope: organizing files into a
// folder with receipts that allow a verified restore, and a non-forced shutdown after a countdown
// that can be cancelled. Every step is previewed, confirmed by the preview's id within 120 s, bound
// to the session and to continuous clocks, and noted in the device task record before and after it
// changes the computer. Lives on the GUI thread; nothing here throws after construction.
class Tasks : public QObject
{
    Q_OBJECT

public:
    // Where an item of an organizing receipt stands, stored by name (its key in lower case) in the record.
    enum class ItemState { Planned, Moving, Moved, Refused, Restoring, Restored, Conflict, Unknown };
    Q_ENUM(ItemState)
    // Where the record's shutdown request stands, stored by name (its key in lower case) in the record.
    enum class ShutdownState { Countdown, Cancelled, Submitting, Submitted, Unknown, Failed };
    Q_ENUM(ShutdownState)

    static QString name(ItemState state);
    static QString name(ShutdownState state);
    // The state a stored name stands for (exact, case-sensitive); nothing for any other text.
    static std::optional<ItemState> itemStateNamed(const QString &name);
    static std::optional<ShutdownState> shutdownStateNamed(const QString &name);
    // What the panel shows for an item in this state; nothing known reads as a record to be verified.
    static QString itemStateText(std::optional<ItemState> state);
    // The panel's line on a shutdown request in this state, with the seconds left of a countdown; no
    // request reads as none scheduled.
    static QString shutdownText(std::optional<ShutdownState> state, int remaining);

    // Loads "device-tasks-<sha256Hex(scopeKey)>.json" from `dir`. The clock's tick is the steady
    // time: it counts a suspend, so a countdown or preview does not outlive one. Throws
    // std::invalid_argument when the organizer or the executor is null.
    Tasks(const QString &dir, const QString &scopeKey, std::shared_ptr<Organizer> organizer,
          std::shared_ptr<ShutdownExecutor> executor, Clock clock, QObject *parent = nullptr);
    // Cancels a running countdown (recorded as cancelled) when still active.
    ~Tasks() override;

    // {"id", "kind": "files", "items"}, or an empty map with the reason in `message`.
    QVariantMap previewOrganize(const QStringList &files, const QString &targetFolder);
    // {"id", "kind": "restore", "items"} for the receipt's items that can be moved back.
    QVariantMap previewRestore(const QString &receiptId);
    // Carries out the pending organizing or restore preview; true when every item acted on was done.
    bool confirmFiles(const QString &previewId);
    // {"id", "kind": "shutdown", "seconds", "device", "action"} for 30, 60, 300 or 600 seconds.
    QVariantMap previewShutdown(int seconds);
    // Starts the countdown of the pending shutdown preview.
    bool confirmShutdown(const QString &previewId);
    // Drops a pending preview and cancels a running countdown; always emits changed.
    void cancel();
    // Cancels what is pending and refuses everything from now on; snapshot still works.
    void deactivate();

    // What the panel shows: supportedFiles, available, shutdownAvailable, device, action, preview,
    // receipts (each item with its stateText), shutdown (with remaining, canCancel and its text) and
    // message.
    QVariantMap snapshot() const;

Q_SIGNALS:
    void changed();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetDevice
