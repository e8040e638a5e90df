// The demo inbox: its file, its refusals, the visit receipts and what it asks of the scene.
#include "actions/offlinemailbox.h"
#include "storage/statefile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A profile id in UUID form. The file name is built from it, and a file whose "profile" field
// holds a different id is refused.
const QString kProfile = QStringLiteral("5b1f0c7e-2f4b-4c1e-9a51-3d2f8e7c6b10");
const QString kDemoText = QStringLiteral("今天也要记得喝水呀！这是本机演示。");
// The fixed starting point of the test clock, in milliseconds; init resets m_now to it, and a
// message received at once records it as receivedAt.
constexpr qint64 kStart = 1800000000000;

// A file that cannot be opened reads back as empty bytes instead of failing, so a later comparison
// reports the difference.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories and replaces any content. A failing QVERIFY here only returns
// from this helper, not from the test that called it.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds a well-formed stored message with ten keys. Its id ends in n+1 padded to 12 digits, so
// n=0 gives 00000000-0000-4000-8000-000000000001. It is received at 1000·n ms, shown for 60000 ms,
// has zeroed times and an empty reply and visit end. Inboxes that create their own ids never hold
// that first id, so the tests use it as an unknown message.
QJsonObject demoMessage(int n)
{
    return {{QStringLiteral("id"), QStringLiteral("00000000-0000-4000-8000-%1").arg(n + 1, 12, 10, QLatin1Char('0'))},
            {QStringLiteral("body"), QStringLiteral("第%1条").arg(n)},
            {QStringLiteral("senderName"), QStringLiteral("演示好友")},
            {QStringLiteral("receivedAt"), 1000.0 * n},
            {QStringLiteral("displayExpiresAt"), 1000.0 * n + 60000},
            {QStringLiteral("displayedAt"), 0},
            {QStringLiteral("readAt"), 0},
            {QStringLiteral("reply"), QString()},
            {QStringLiteral("repliedAt"), 0},
            {QStringLiteral("visitEnd"), QString()}};
}

// The three-key layout the inbox writes (schema 1, profile, messages), indented the same way; the
// profile can be overridden to build a file for another profile.
QByteArray inboxFile(const QJsonArray &messages, const QString &profile = kProfile)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("schema"), 1},
                                     {QStringLiteral("profile"), profile},
                                     {QStringLiteral("messages"), messages}})
        .toJson(QJsonDocument::Indented);
}

// Messages 0 to count−1, each with its own id.
QJsonArray demoMessages(int count)
{
    QJsonArray messages;
    for (int i = 0; i < count; ++i)
        messages.append(demoMessage(i));
    return messages;
}

} // namespace

class OfflineMailboxTest : public QObject
{
    Q_OBJECT

private:
    // Root of every file a test writes; init empties it before each test function.
    QTemporaryDir m_root;
    // The time the inbox's clock reports. Tests move it forward between calls to control the
    // timestamps that get stored.
    qint64 m_now = kStart;

    QString directory() const { return m_root.path() + QStringLiteral("/profile/offline-demo"); }
    // Resolves to <root>/profile/offline-demo/guest-<profile>.json.
    QString filePath() const { return directory() + QStringLiteral("/guest-") + kProfile + QStringLiteral(".json"); }
    std::unique_ptr<OfflineMailbox> open() const
    {
        // The clock lambda reads m_now on each call, so changes to m_now after opening still take
        // effect. The lambda captures this, so the inbox must not outlive the test object.
        return std::make_unique<OfflineMailbox>(directory(), kProfile, nullptr, Clock{[this] { return m_now; }, {}});
    }
    // Messages are listed newest first. On an empty inbox value(0) returns an empty map instead of
    // failing.
    static QVariantMap firstMessage(const OfflineMailbox &inbox) { return inbox.messages().value(0).toMap(); }

private slots:
    void init()
    {
        // Wiping and recreating the root, and resetting the clock, keeps each test function from
        // seeing files or times left by another.
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
        m_now = kStart;
    }

    void receiveStoresTheMessageAndBringsTheDemoPet()
    {
        auto inbox = open();
        QVERIFY(inbox->available());
        QVERIFY(inbox->status().isEmpty());
        QSignalSpy events(inbox.get(), &OfflineMailbox::desktopEvent);
        // The leading blanks and the trailing newline are trimmed before storing, as the body
        // comparison below shows.
        QVERIFY(inbox->receive(QStringLiteral("  ") + kDemoText + QStringLiteral("\n")));

        QCOMPARE(inbox->status(), QStringLiteral("只保存到本机，没有发送给真实好友"));
        const QVariantMap message = firstMessage(*inbox);
        const QString id = message.value(QStringLiteral("id")).toString();
        // The generated id must be a lowercase hyphenated UUID.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
        QCOMPARE(message.value(QStringLiteral("body")).toString(), kDemoText);
        QCOMPARE(message.value(QStringLiteral("receivedAt")).toLongLong(), kStart);
        QCOMPARE(message.value(QStringLiteral("displayExpiresAt")).toLongLong(), kStart + 60000);

        QCOMPARE(events.size(), 1);
        const QVariantMap expected{{QStringLiteral("kind"), QStringLiteral("message")},
                                   {QStringLiteral("eventId"), id},
                                   {QStringLiteral("messageId"), id},
                                   {QStringLiteral("senderPetId"), QStringLiteral("local-demo-pet")},
                                   {QStringLiteral("senderName"), QStringLiteral("演示好友")},
                                   {QStringLiteral("characterId"), QStringLiteral("mipo")},
                                   {QStringLiteral("text"), kDemoText},
                                   {QStringLiteral("serverTime"), kStart},
                                   {QStringLiteral("expiresAt"), kStart + 60000},
                                   {QStringLiteral("localSimulation"), true}};
        QCOMPARE(events.first().first().toMap(), expected);

        // The file: three keys, indented, the message with its ten keys; owner-only.
        const QByteArray bytes = readAll(filePath());
        QVERIFY(bytes.contains("\n    \"messages\": ["));
        const QJsonObject record = QJsonDocument::fromJson(bytes).object();
        // QJsonObject lists its keys in sorted order, so exactly these three keys must be present.
        QCOMPARE(record.keys(), (QStringList{QStringLiteral("messages"), QStringLiteral("profile"), QStringLiteral("schema")}));
        QCOMPARE(record.value(QStringLiteral("profile")).toString(), kProfile);
        QCOMPARE(record.value(QStringLiteral("messages")).toArray().first().toObject().size(), 10);
        // 0x0077 covers every group and other permission bit in QFileDevice, so none of them may
        // be set.
        QCOMPARE(QFile::permissions(filePath()) & 0x0077, QFileDevice::Permissions());

        // A second program run reads the same inbox back.
        inbox.reset();
        auto again = open();
        QVERIFY(again->available());
        QCOMPARE(firstMessage(*again).value(QStringLiteral("id")).toString(), id);
    }

    void receiveChecksTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stored");
        // The rows test the 1000-character limit from both sides. The last row holds 1000
        // non-Latin characters between two spaces, so the limit applies after trimming.
        QTest::newRow("blanks") << QStringLiteral("   ") << false;
        QTest::newRow("1001 characters") << QString(1001, QLatin1Char('a')) << false;
        QTest::newRow("1000 characters") << QString(1000, QLatin1Char('a')) << true;
        QTest::newRow("1000 after trimming") << QStringLiteral(" %1 ").arg(QString(1000, QChar(0x6c34))) << true;
    }

    void receiveChecksTheText()
    {
        QFETCH(QString, text);
        QFETCH(bool, stored);
        auto inbox = open();
        QSignalSpy changes(inbox.get(), &OfflineMailbox::changed);
        // A refused text leaves no message, sends no change, sets no status and does not create
        // the file.
        QCOMPARE(inbox->receive(text), stored);
        QCOMPARE(inbox->messages().size(), stored ? 1 : 0);
        QCOMPARE(changes.isEmpty(), !stored);
        QCOMPARE(inbox->status().isEmpty(), !stored);
        QCOMPARE(QFile::exists(filePath()), stored);
    }

    void theHundredthMessageFillsTheInbox()
    {
        // With 99 messages already stored, the 100th is accepted and the 101st is refused.
        writeAll(filePath(), inboxFile(demoMessages(99)));
        auto inbox = open();
        QVERIFY(inbox->available());
        QVERIFY(inbox->receive(kDemoText));
        QCOMPARE(inbox->messages().size(), 100);
        const QByteArray full = readAll(filePath());
        QSignalSpy events(inbox.get(), &OfflineMailbox::desktopEvent);
        // A full inbox refuses with its own status, sends no event, leaves the file byte for byte
        // as it was and stays available, because a full inbox is not a damaged one.
        QVERIFY(!inbox->receive(kDemoText));
        QCOMPARE(inbox->status(), QStringLiteral("演示收件箱已满，请先清理本机记录"));
        QVERIFY(events.isEmpty());
        QVERIFY(inbox->available());
        QCOMPARE(readAll(filePath()), full);
    }

    // A file that cannot be used is kept as it was and the inbox stays unavailable.
    void damagedFilesAreRefusedAndKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("status");
        const QString incompatible = QStringLiteral("本机演示记录不兼容，原文件已保留");
        const QString unreadable = QStringLiteral("本机演示记录不可读，原文件已保留");

        QJsonObject fourthKey = QJsonDocument::fromJson(inboxFile({})).object();
        fourthKey.insert(QStringLiteral("extra"), true);
        QJsonObject schemaTwo = QJsonDocument::fromJson(inboxFile({})).object();
        schemaTwo.insert(QStringLiteral("schema"), 2);
        // Returns a one-message file in which one key of message 3 is replaced, or removed when
        // the value is Undefined. Message 3 is received at 3000 and shown until 63000.
        const auto withMessage = [](const char *key, const QJsonValue &value) {
            QJsonObject message = demoMessage(3);
            if (value.isUndefined())
                message.remove(QLatin1String(key));
            else
                message.insert(QLatin1String(key), value);
            return inboxFile(QJsonArray{message});
        };
        // Message 0 followed by a second copy of itself, giving one id twice.
        QJsonArray twice = demoMessages(1);
        twice.append(demoMessage(0));

        QTest::newRow("a fourth top-level key") << QJsonDocument(fourthKey).toJson() << incompatible;
        QTest::newRow("schema 2") << QJsonDocument(schemaTwo).toJson() << incompatible;
        QTest::newRow("another profile") << inboxFile({}, QStringLiteral("6b1f0c7e-2f4b-4c1e-9a51-3d2f8e7c6b10"))
                                         << incompatible;
        QTest::newRow("not JSON") << QByteArray("{\"schema\":1,") << incompatible;
        QTest::newRow("messages not a list") << QByteArray("{\"messages\":{},\"profile\":\"" + kProfile.toLatin1()
                                                           + "\",\"schema\":1}")
                                             << incompatible;
        QTest::newRow("101 messages") << inboxFile(demoMessages(101)) << incompatible;
        // A display window of 120001 ms after receipt is refused, while the demo messages use
        // 60000.
        QTest::newRow("display window 120001 ms") << withMessage("displayExpiresAt", 3000.0 + 120001) << incompatible;
        // The message is received at 3000, so a display end at 2999 falls before its receipt.
        QTest::newRow("display before receipt") << withMessage("displayExpiresAt", 2999.0) << incompatible;
        QTest::newRow("receivedAt 1.5") << withMessage("receivedAt", 1.5) << incompatible;
        QTest::newRow("readAt negative") << withMessage("readAt", -1) << incompatible;
        QTest::newRow("readAt above 10^15") << withMessage("readAt", 1e15 + 2) << incompatible;
        QTest::newRow("time as text") << withMessage("displayedAt", QStringLiteral("0")) << incompatible;
        QTest::newRow("reply as a number") << withMessage("reply", 0) << incompatible;
        QTest::newRow("id not a UUID") << withMessage("id", QStringLiteral("demo-1")) << incompatible;
        QTest::newRow("blank body") << withMessage("body", QStringLiteral("  ")) << incompatible;
        QTest::newRow("body of 1001") << withMessage("body", QString(1001, QLatin1Char('b'))) << incompatible;
        QTest::newRow("another sender") << withMessage("senderName", QStringLiteral("好友")) << incompatible;
        QTest::newRow("unknown visit end") << withMessage("visitEnd", QStringLiteral("seen")) << incompatible;
        QTest::newRow("an eleventh key") << withMessage("extra", 1) << incompatible;
        QTest::newRow("a missing key") << withMessage("repliedAt", QJsonValue(QJsonValue::Undefined)) << incompatible;
        QTest::newRow("an element not an object") << inboxFile(QJsonArray{1}) << incompatible;
        QTest::newRow("one id twice") << inboxFile(twice) << incompatible;
        // 1048577 bytes is one byte over 1 MiB. This is the only row that reports the file as
        // unreadable instead of incompatible.
        QTest::newRow("over 1 MiB") << QByteArray(1048577, ' ') << unreadable;
        // Qt keeps the last of a repeated key; what came before still counts against the file's bounds.
        const auto bodyBefore = [](const QByteArray &earlier) {
            // Writes a valid one-message file in compact form and puts an earlier "body" value in
            // front of the real one. The parsed object would keep the valid later body, so
            // refusing the file shows the earlier value is still checked.
            return QJsonDocument::fromJson(inboxFile(demoMessages(1))).toJson(QJsonDocument::Compact)
                .replace("[{\"body\":", "[{\"body\":" + earlier + ",\"body\":");
        };
        QTest::newRow("a repeated key past the values bound")
            << bodyBefore(QJsonDocument(QJsonArray::fromVariantList(QVariantList(2048, 0))).toJson()) << incompatible;
        QTest::newRow("a repeated key past the depth bound") << bodyBefore("[[]]") << incompatible;
        QTest::newRow("a repeated key past the length bound") << bodyBefore('"' + QByteArray(1001, 'b') + '"')
                                                              << incompatible;
    }

    // A hundred messages with the longest body and reply are read.
    void theFullestFileIsRead()
    {
        QJsonArray messages = demoMessages(100);
        for (QJsonValueRef entry : messages) {
            QJsonObject message = entry.toObject();
            // 1000 CJK characters take 3000 bytes in UTF-8. A body and a reply of that size, over
            // 100 messages, come to about 600 KB plus keys, which stays under the 1 MiB limit.
            message.insert(QStringLiteral("body"), QString(1000, u'长'));
            message.insert(QStringLiteral("reply"), QString(1000, u'答'));
            // Assigning through the QJsonValueRef writes the changed object back into the array.
            entry = message;
        }
        writeAll(filePath(), inboxFile(messages));
        auto inbox = open();
        QVERIFY(inbox->available());
        QCOMPARE(inbox->messages().size(), 100);
        QCOMPARE(firstMessage(*inbox).value(QStringLiteral("reply")).toString(), QString(1000, u'答'));
    }

    void damagedFilesAreRefusedAndKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, status);
        writeAll(filePath(), bytes);
        auto inbox = open();
        QVERIFY(!inbox->available());
        QCOMPARE(inbox->status(), status);
        QVERIFY(inbox->messages().isEmpty());
        // A refused file also refuses to receive and to clear. The bytes stay identical, and the
        // status is unchanged after those attempts.
        QVERIFY(!inbox->receive(kDemoText));
        QVERIFY(!inbox->clear());
        QCOMPARE(readAll(filePath()), bytes);
        QCOMPARE(inbox->status(), status);
    }

    void aLinkedFileIsRefused()
    {
        const QString elsewhere = m_root.path() + QStringLiteral("/elsewhere.json");
        writeAll(elsewhere, inboxFile({}));
        QDir().mkpath(directory());
        // The file is a symbolic link to a well-formed inbox file, and it is still refused as
        // unreadable.
        QVERIFY(QFile::link(elsewhere, filePath()));
        auto inbox = open();
        QVERIFY(!inbox->available());
        QCOMPARE(inbox->status(), QStringLiteral("本机演示记录不可读，原文件已保留"));
    }

    void anUnusableDirectoryDisablesTheInbox_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("profile");
        // Rows: a relative path, a link to the root, a regular file in place of the directory, and
        // the normal directory with a profile id that is not a UUID.
        QTest::newRow("relative") << QStringLiteral("profile/offline-demo") << kProfile;
        QTest::newRow("a link") << QStringLiteral("link") << kProfile;
        QTest::newRow("a file") << QStringLiteral("file") << kProfile;
        QTest::newRow("profile id not a UUID") << QString() << QStringLiteral("guest");
    }

    void anUnusableDirectoryDisablesTheInbox()
    {
        QFETCH(QString, directory);
        QFETCH(QString, profile);
        QString path = directory.isEmpty() ? this->directory() : directory;
        if (directory == QLatin1String("link")) {
            path = m_root.path() + QStringLiteral("/link");
            QVERIFY(QFile::link(m_root.path(), path));
        } else if (directory == QLatin1String("file")) {
            path = m_root.path() + QStringLiteral("/file");
            writeAll(path, "x");
        }
        // This inbox is built with only a directory and a profile.
        OfflineMailbox inbox(path, profile);
        QVERIFY(!inbox.available());
        QCOMPARE(inbox.status(), QStringLiteral("本机演示目录不可用"));
        QVERIFY(!inbox.receive(kDemoText));
    }

    // After one write the inbox knows the file; a file removed or rewritten by someone else stops it for good.
    void aFileChangedElsewhereStopsWritesForGood_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted") << true;
        QTest::newRow("rewritten") << false;
    }

    void aFileChangedElsewhereStopsWritesForGood()
    {
        QFETCH(bool, deleted);
        auto inbox = open();
        // The first receive writes the file, which the inbox then knows; the change below is made
        // outside it.
        QVERIFY(inbox->receive(kDemoText));
        const QByteArray foreign = inboxFile(demoMessages(2));
        if (deleted)
            QVERIFY(QFile::remove(filePath()));
        else
            writeAll(filePath(), foreign);
        QVERIFY(!inbox->receive(kDemoText));
        QCOMPARE(inbox->status(), QStringLiteral("记录已被另一实例修改，请重新打开"));
        QVERIFY(!inbox->available());
        // The inbox neither recreates a deleted file nor overwrites a rewritten one.
        QCOMPARE(QFile::exists(filePath()), !deleted);
        if (!deleted)
            QCOMPARE(readAll(filePath()), foreign);
        // Unhealthy is permanent, even once the file is back as it was.
        QVERIFY(!inbox->clear());
        QVERIFY(!inbox->available());
    }

    void aHeldLockRefusesOneSaveOnly()
    {
        auto inbox = open();
        QVERIFY(inbox->receive(kDemoText));
        {
            // A lock held on the same lock path stands for another instance. While it is held, the
            // save is refused with an "in use" status but the inbox stays available.
            StateFile::Lock other(StateFile::lockPath(filePath()));
            QCOMPARE(other.tryLock(), StateFile::Status::Ok);
            QVERIFY(!inbox->receive(kDemoText));
            QCOMPARE(inbox->status(), QStringLiteral("演示记录正由其它实例使用"));
            QVERIFY(inbox->available());
        }
        // Once the lock is released at the end of the block, receiving works again. Only two
        // messages exist, because the refused one was not kept.
        QVERIFY(inbox->receive(kDemoText));
        QCOMPARE(inbox->messages().size(), 2);
    }

    void aFailedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<StateFile::Step>("step");
        QTest::newRow("open") << StateFile::Step::OpenSave;
        QTest::newRow("write") << StateFile::Step::Write;
        QTest::newRow("commit") << StateFile::Step::Commit;
    }

    void aFailedWriteKeepsTheOldFile()
    {
        QFETCH(StateFile::Step, step);
        auto inbox = open();
        QVERIFY(inbox->receive(kDemoText));
        const QByteArray before = readAll(filePath());
        {
            // The hook makes the given step of saving this file fail until the end of the block.
            StateFile::ScopedFaultHook fault(StateFile::failStep(step, filePath()));
            QSignalSpy events(inbox.get(), &OfflineMailbox::desktopEvent);
            QVERIFY(!inbox->receive(kDemoText));
            QVERIFY(events.isEmpty());
        }
        // The failure leaves a save-failed status and keeps the inbox available. The old file and
        // the single message remain, and the next receive without the hook succeeds.
        QCOMPARE(inbox->status(), QStringLiteral("未能保存本机演示记录"));
        QVERIFY(inbox->available());
        QCOMPARE(readAll(filePath()), before);
        QCOMPARE(inbox->messages().size(), 1);
        QVERIFY(inbox->receive(kDemoText));
    }

    void visitReceiptsAreRecordedOnTheMessage_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("displayed");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("visitEnd");
        // Each row gives the receipt kinds sent in order and what the stored message must show
        // afterwards. "displayed" sets the display time without ending the visit; after "failed",
        // a later "closed" leaves "failed" as the end; after "expired", a later "read" sets both
        // the read time and the end to "read"; an unknown kind changes nothing.
        QTest::newRow("displayed") << QStringList{QStringLiteral("displayed")} << true << false << QString();
        QTest::newRow("closed") << QStringList{QStringLiteral("closed")} << false << false << QStringLiteral("closed");
        QTest::newRow("failed, then closed") << QStringList{QStringLiteral("failed"), QStringLiteral("closed")} << false
                                             << false << QStringLiteral("failed");
        QTest::newRow("expired, then read") << QStringList{QStringLiteral("expired"), QStringLiteral("read")} << false
                                            << true << QStringLiteral("read");
        QTest::newRow("an unknown kind") << QStringList{QStringLiteral("seen")} << false << false << QString();
    }

    void visitReceiptsAreRecordedOnTheMessage()
    {
        QFETCH(QStringList, kinds);
        QFETCH(bool, displayed);
        QFETCH(bool, read);
        QFETCH(QString, visitEnd);
        auto inbox = open();
        QVERIFY(inbox->receive(kDemoText));
        const QString id = firstMessage(*inbox).value(QStringLiteral("id")).toString();
        for (const QString &kind : kinds) {
            // The clock moves 1000 ms before each receipt, so every recorded time is after kStart
            // and differs from the others.
            m_now += 1000;
            inbox->recordVisitReceipt(id, kind);
        }
        // A receipt for an id the inbox does not hold must change nothing.
        inbox->recordVisitReceipt(QStringLiteral("00000000-0000-4000-8000-000000000001"), QStringLiteral("closed"));
        // What the inbox holds is what the file holds.
        const QVariantMap message = OfflineMailbox(directory(), kProfile).messages().value(0).toMap();
        QCOMPARE(message, firstMessage(*inbox));
        QCOMPARE(message.value(QStringLiteral("displayedAt")).toLongLong() > 0, displayed);
        QCOMPARE(message.value(QStringLiteral("readAt")).toLongLong() > 0, read);
        QCOMPARE(message.value(QStringLiteral("visitEnd")).toString(), visitEnd);
    }

    void markReadAndReplyDismissTheDemoVisit()
    {
        auto inbox = open();
        QVERIFY(inbox->receive(QStringLiteral("一")));
        QVERIFY(inbox->receive(QStringLiteral("二")));
        // Newest first: index 0 is the second message received, index 1 the first.
        const QString second = firstMessage(*inbox).value(QStringLiteral("id")).toString();
        const QString first = inbox->messages().value(1).toMap().value(QStringLiteral("id")).toString();
        QSignalSpy dismissed(inbox.get(), &OfflineMailbox::dismissLocalVisit);

        m_now = kStart + 5000;
        inbox->markRead(first);
        QCOMPARE(dismissed.size(), 1);
        // dismissLocalVisit carries the id of the message that was read.
        QCOMPARE(dismissed.takeFirst().first().toString(), first);
        const QVariantMap read = inbox->messages().value(1).toMap();
        QCOMPARE(read.value(QStringLiteral("readAt")).toLongLong(), kStart + 5000);
        QCOMPARE(read.value(QStringLiteral("visitEnd")).toString(), QStringLiteral("read"));

        // A reply to an unread message reads it at the reply's time; a second reply is refused.
        m_now = kStart + 9000;
        // A blank reply is refused and dismisses nothing; the single dismissal counted next comes
        // from the real reply.
        QVERIFY(!inbox->reply(second, QStringLiteral("   ")));
        QVERIFY(inbox->reply(second, QStringLiteral(" 好的 ")));
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(dismissed.takeFirst().first().toString(), second);
        const QVariantMap answered = firstMessage(*inbox);
        QCOMPARE(answered.value(QStringLiteral("reply")).toString(), QStringLiteral("好的"));
        QCOMPARE(answered.value(QStringLiteral("repliedAt")).toLongLong(), kStart + 9000);
        // The reply is trimmed, and an unread message gets its read time set to the reply's time,
        // 9000 ms after the start.
        QCOMPARE(answered.value(QStringLiteral("readAt")).toLongLong(), kStart + 9000);
        const QString statusBefore = inbox->status();
        QVERIFY(!inbox->reply(second, QStringLiteral("再说一次")));
        QVERIFY(!inbox->reply(QStringLiteral("00000000-0000-4000-8000-000000000001"), QStringLiteral("好的")));
        // Refusing a second reply, or a reply to an unknown id, leaves the status unchanged.
        QCOMPARE(inbox->status(), statusBefore);
        QVERIFY(dismissed.isEmpty());

        // Marking an unknown message read dismisses nothing.
        inbox->markRead(QStringLiteral("00000000-0000-4000-8000-000000000001"));
        QVERIFY(dismissed.isEmpty());

        QVERIFY(inbox->clear());
        QCOMPARE(dismissed.size(), 1);
        // Clearing sends one dismissal with an empty id and writes an empty message list to the
        // file.
        QCOMPARE(dismissed.takeFirst().first().toString(), QString());
        QVERIFY(inbox->messages().isEmpty());
        QVERIFY(QJsonDocument::fromJson(readAll(filePath())).object().value(QStringLiteral("messages")).toArray().isEmpty());
    }

    void whileSignedInTheInboxIsQuietAndKept()
    {
        auto inbox = open();
        QVERIFY(inbox->receive(kDemoText));
        const QString id = firstMessage(*inbox).value(QStringLiteral("id")).toString();
        const QByteArray stored = readAll(filePath());
        QSignalSpy changes(inbox.get(), &OfflineMailbox::changed);
        QSignalSpy dismissed(inbox.get(), &OfflineMailbox::dismissLocalVisit);

        // Turning the inbox off twice sends only one change. While off, it shows no messages and
        // refuses or ignores every operation without touching the file.
        inbox->setAvailable(false);
        inbox->setAvailable(false);
        QCOMPARE(changes.size(), 1);
        QVERIFY(!inbox->available());
        QVERIFY(inbox->messages().isEmpty());
        QVERIFY(!inbox->receive(kDemoText));
        QVERIFY(!inbox->reply(id, QStringLiteral("好")));
        QVERIFY(!inbox->clear());
        inbox->markRead(id);
        inbox->recordVisitReceipt(id, QStringLiteral("displayed"));
        QVERIFY(dismissed.isEmpty());
        QCOMPARE(readAll(filePath()), stored);

        // Turning it back on shows the stored message again.
        inbox->setAvailable(true);
        QVERIFY(inbox->available());
        QCOMPARE(firstMessage(*inbox).value(QStringLiteral("id")).toString(), id);
    }
};

// Runs with a core application only, with no GUI.
QTEST_GUILESS_MAIN(OfflineMailboxTest)
#include "tst_offlinemailbox.moc"
