#pragma once

#include "fakeclock.h"
#include "fakedevicebackends.h"
#include "device/linuxorganizer.h"
#include "device/organizer.h"
#include "storage/sha256hex.h"
#include "device/shutdownexecutor.h"
#include "device/tasks.h"
#include "testfiles.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <memory>

namespace DeviceTest {

using ::FakeClock;

// The tasks' 250 ms timer; null when there is none.
inline QTimer *tasksTimer(PetDevice::Tasks &tasks)
{
    return tasks.findChild<QTimer *>();
}

// The tasks' timer fires once now, as it would when its interval is up (the fake clocks, not the
// timer, say how much time passed); false when the timer is not running.
inline bool nextTick(PetDevice::Tasks &tasks)
{
    QTimer *timer = tasksTimer(tasks);
    if (!timer || !timer->isActive())
        return false;
    return QMetaObject::invokeMethod(timer, "timeout");
}

// Moves the clocks forward by `seconds`, at most `step` after each tick, the way a program that
// runs without pause sees time pass; then lets the tasks see the last step. False when the
// timer stopped before.
inline bool runFor(PetDevice::Tasks &tasks, FakeClock &clock, double seconds, double step = 5.0)
{
    qint64 left = qint64(seconds * 1000);
    while (left > 0) {
        if (!nextTick(tasks))
            return false;
        const qint64 now = std::min(qint64(step * 1000), left);
        clock.advance(now);
        left -= now;
    }
    return nextTick(tasks);
}

// A home folder for real moves, on a file system the organizer accepts: the first of the bases on
// ext4, XFS, Btrfs or tmpfs with birth times (an overlay is refused), by default the temporary
// folder, else /dev/shm, else the build tree.
class ScratchHome
{
public:
    explicit ScratchHome(const QStringList &bases = {QDir::tempPath(), QStringLiteral("/dev/shm"),
                                                     QStringLiteral(MIPO_BINARY_DIR)})
    {
        for (const QString &base : bases) {
            auto folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/mipo-home-XXXXXX"));
            if (!folder->isValid())
                continue;
            const QString path = QFileInfo(folder->path()).canonicalFilePath();
            struct statfs info {};
            if (path.isEmpty() || ::statfs(QFile::encodeName(path).constData(), &info) != 0)
                continue;
            const auto type = static_cast<unsigned long>(info.f_type);
            if (type != EXT4_SUPER_MAGIC && type != XFS_SUPER_MAGIC && type != BTRFS_SUPER_MAGIC
                && type != TMPFS_MAGIC)
                continue;
            struct statx birth {};
            if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &birth) != 0
                || !(birth.stx_mask & STATX_BTIME))
                continue;
            m_folder = std::move(folder);
            m_home = path + QStringLiteral("/home");
            m_tmpfs = type == TMPFS_MAGIC;
            QDir().mkpath(m_home);
            return;
        }
    }

    bool isValid() const { return m_folder != nullptr; }
    QString home() const { return m_home; }
    bool onTmpfs() const { return m_tmpfs; }
    // Outside the home folder, for records and other files the moves must not touch.
    QString outside(const QString &relative) const { return m_folder->filePath(relative); }

    PetDevice::MoveScope scope() const
    {
        PetDevice::MoveScope scope = PetDevice::MoveScope::forHome(m_home);
        scope.acceptTmpfs = true;
        return scope;
    }

    QString path(const QString &relative) const { return QDir(m_home).filePath(relative); }
    QString folder(const QString &relative) const
    {
        const QString made = path(relative);
        QDir().mkpath(made);
        return made;
    }
    QString file(const QString &relative, const QByteArray &bytes) const
    {
        const QString made = path(relative);
        QDir().mkpath(QFileInfo(made).absolutePath());
        QFile out(made);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return {};
        return made;
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_home;
    bool m_tmpfs = false;
};

// Where the tasks of a scope keep their record.
inline QString recordPath(const QString &dir, const QString &scope)
{
    return QDir(dir).filePath(QStringLiteral("device-tasks-") + sha256Hex(scope.toUtf8()) + QStringLiteral(".json"));
}

inline QByteArray compact(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

inline QVariantMap parsed(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object().toVariantMap();
}

// The stored receipts as the panel's snapshot shows them: each item with the text of its state.
inline QVariantList shownReceipts(QVariantList receipts)
{
    for (QVariant &receiptValue : receipts) {
        QVariantMap receipt = receiptValue.toMap();
        QVariantList items = receipt.value(QStringLiteral("items")).toList();
        for (QVariant &itemValue : items) {
            QVariantMap item = itemValue.toMap();
            const QString state = item.value(QStringLiteral("state")).toString();
            item.insert(QStringLiteral("stateText"),
                        PetDevice::Tasks::itemStateText(PetDevice::Tasks::itemStateNamed(state)));
            itemValue = item;
        }
        receipt.insert(QStringLiteral("items"), items);
        receiptValue = receipt;
    }
    return receipts;
}

// A record the fake session accepts, with `receipts` receipts of `items` scripted items each.
inline QVariantMap recordOf(const QString &scope, int receipts = 0, int items = 1, int textLength = 8)
{
    QVariantList list;
    for (int r = 0; r < receipts; ++r) {
        QVariantList receiptItems;
        for (int i = 0; i < items; ++i) {
            QVariantMap item = ScriptedOrganizer::item(i, textLength);
            item.insert(QStringLiteral("state"), QStringLiteral("moved"));
            receiptItems.append(item);
        }
        list.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("00000000-0000-4000-8000-%1").arg(r, 12, 10, QLatin1Char('0'))},
                                {QStringLiteral("created"), QStringLiteral("2025-01-02T03:04:05Z")},
                                {QStringLiteral("items"), receiptItems}});
    }
    return {{QStringLiteral("schema"), 1},
            {QStringLiteral("scope"), scope},
            {QStringLiteral("deviceUser"), FakeExecutor().current.deviceUser},
            {QStringLiteral("receipts"), list},
            {QStringLiteral("shutdown"), QVariantMap()}};
}

// The inode of a path, without following a link; 0 when it is missing.
inline quint64 inodeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// Tasks on a temporary record folder with scripted files, a fake session and fake clocks.
struct TasksRig
{
    QTemporaryDir dir;
    QString scope;
    FakeClock clock;
    std::shared_ptr<ScriptedOrganizer> organizer = std::make_shared<ScriptedOrganizer>();
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    std::unique_ptr<PetDevice::Tasks> tasks;

    explicit TasksRig(const QString &scopeKey) : scope(scopeKey)
    {
        organizer->items = {ScriptedOrganizer::item(0), ScriptedOrganizer::item(1)};
        start();
    }
    // Builds the tasks (again), as a new start of the program would.
    void start()
    {
        tasks.reset();
        tasks = std::make_unique<PetDevice::Tasks>(dir.path(), scope, organizer, executor, clock.clock());
    }
    QString path() const { return recordPath(dir.path(), scope); }
    QVariantMap snapshot() const { return tasks->snapshot(); }
    QString message() const { return snapshot().value(QStringLiteral("message")).toString(); }
    QVariantMap shutdown() const { return snapshot().value(QStringLiteral("shutdown")).toMap(); }
    QVariantMap stored() const { return parsed(TestFiles::read(path())); }
    QVariantMap storedShutdown() const { return stored().value(QStringLiteral("shutdown")).toMap(); }
    bool schedule(int seconds)
    {
        return tasks->confirmShutdown(tasks->previewShutdown(seconds).value(QStringLiteral("id")).toString());
    }
};

// The permission bits of a path, without following a link.
inline int modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Every message the tasks showed, in order, while this lives.
class MessageLog
{
public:
    explicit MessageLog(PetDevice::Tasks &tasks)
    {
        m_connection = QObject::connect(&tasks, &PetDevice::Tasks::changed, [this, &tasks] {
            const QString message = tasks.snapshot().value(QStringLiteral("message")).toString();
            if (m_messages.isEmpty() || m_messages.constLast() != message)
                m_messages.append(message);
        });
    }
    ~MessageLog() { QObject::disconnect(m_connection); }
    const QStringList &messages() const { return m_messages; }

private:
    QMetaObject::Connection m_connection;
    QStringList m_messages;
};

} // namespace DeviceTest
