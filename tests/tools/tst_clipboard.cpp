/*
 * Drives the session-only clipboard history of LocalTools through the real application clipboard:
 * each test copies texts with copy() and reads the history back, newest first, through texts().
 * init() builds a fresh Profile with the history switched on before every test, so no entries
 * carry over between tests. The checks cover which copies are kept, the reuse of an entry for a
 * repeated text, the cap of fifty entries, the pause and enable switches, session renewal, and
 * copying an entry back without recording it again.
 */
#include "clipboardcases.h"
#include "tools/localtools.h"
#include "toolsfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace ToolsFixture;

namespace {

void copy(const QString &text, const QString &format = QString(), const QByteArray &data = QByteArray())
{
    // QClipboard::setMimeData takes ownership of the object, hence the bare new.
    auto *mime = new QMimeData;
    mime->setText(text);
    if (!format.isEmpty())
        mime->setData(format, data);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

QStringList texts(const LocalTools &tools)
{
    QStringList out;
    // Only the text field of each entry is compared, so ids and timestamps do not affect these
    // checks.
    for (const QVariant &entry : tools.clipboardItems())
        out.append(entry.toMap().value(QStringLiteral("text")).toString());
    return out;
}

} // namespace

// The session-only clipboard history on the real application clipboard.
class ClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void whatIsRecorded_data();
    void whatIsRecorded();
    void repeatedTextKeepsItsId();
    void historyKeepsTheNewestFifty();
    void switchesAndSession();
    void copyBackIsNotRecordedAgain();

private:
    std::unique_ptr<Profile> m_profile;
};

void ClipboardTest::init()
{
    m_profile = std::make_unique<Profile>();
    m_profile->start().setClipboardEnabled(true);
}

void ClipboardTest::whatIsRecorded_data()
{
    clipboardCases();
}

void ClipboardTest::whatIsRecorded()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    QFETCH(bool, recorded);
    LocalTools &tools = *m_profile->tools;
    // A first entry gives a skipped copy something to show against: the list then stays at this
    // one text.
    copy(QStringLiteral("before"));
    // Made after the first copy, so only the copy under test is counted.
    QSignalSpy changed(&tools, &LocalTools::changed);
    copy(text, format, data);
    const QStringList expected = recorded ? QStringList {text, QStringLiteral("before")} : QStringList {QStringLiteral("before")};
    QCOMPARE(texts(tools), expected);
    QCOMPARE(changed.size(), recorded ? 1 : 0);
    QVERIFY(tools.status().isEmpty());
}

void ClipboardTest::repeatedTextKeepsItsId()
{
    LocalTools &tools = *m_profile->tools;
    copy(QStringLiteral("same"));
    const QVariantMap first = tools.clipboardItems().first().toMap();
    // capturedAt must be UTC in whole seconds, in the form YYYY-MM-DDThh:mm:ssZ.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                .match(first.value(QStringLiteral("capturedAt")).toString())
                .hasMatch());
    copy(QStringLiteral("other"));
    copy(QStringLiteral("same"));
    QCOMPARE(texts(tools), (QStringList {QStringLiteral("same"), QStringLiteral("other")}));
    // Copying "same" again moves it to the front yet keeps the id it got the first time.
    QCOMPARE(tools.clipboardItems().first().toMap().value(QStringLiteral("id")), first.value(QStringLiteral("id")));

    // A picture alone records nothing.
    auto *image = new QMimeData;
    image->setImageData(QImage(4, 4, QImage::Format_ARGB32));
    QGuiApplication::clipboard()->setMimeData(image);
    QCOMPARE(tools.clipboardItems().size(), 2);

    // The backend's veto skips a capture.
    m_profile->native->suppressClipboard = true;
    copy(QStringLiteral("vetoed"));
    QCOMPARE(tools.clipboardItems().size(), 2);
}

void ClipboardTest::historyKeepsTheNewestFifty()
{
    LocalTools &tools = *m_profile->tools;
    copy(QStringLiteral("kept"));
    // Sixty copies too long to keep leave the history as it was.
    for (int i = 0; i < 60; ++i)
        copy(QString(20000, QChar(u'a' + i % 26)));
    QCOMPARE(texts(tools), QStringList {QStringLiteral("kept")});

    // 61 kept texts and a cap of 50: "kept" and text 1 to text 10 fall off, leaving text 60 down
    // to text 11.
    for (int i = 1; i <= 60; ++i)
        copy(QStringLiteral("text %1").arg(i));
    const QStringList list = texts(tools);
    QCOMPARE(list.size(), 50);
    QCOMPARE(list.first(), QStringLiteral("text 60"));
    QCOMPARE(list.last(), QStringLiteral("text 11"));
}

void ClipboardTest::switchesAndSession()
{
    LocalTools &tools = *m_profile->tools;
    copy(QStringLiteral("one"));
    // Copies made while paused or while disabled are both dropped, so only "one" remains.
    tools.setClipboardPaused(true);
    copy(QStringLiteral("paused"));
    tools.setClipboardPaused(false);
    tools.setClipboardEnabled(false);
    copy(QStringLiteral("off"));
    QCOMPARE(texts(tools), QStringList {QStringLiteral("one")});

    // Removing an entry that is not there changes nothing, so nothing is announced.
    QSignalSpy changed(&tools, &LocalTools::changed);
    tools.deleteClipboardEntry(Identity::newUuid());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(tools.clipboardItems().size(), 1);

    tools.setClipboardEnabled(true);
    tools.setClipboardPaused(true);
    // Renewing the session is expected to empty the history and turn both switches off, whatever
    // they were before.
    tools.renewSession();
    QVERIFY(tools.clipboardItems().isEmpty());
    QVERIFY(!tools.clipboardEnabled());
    QVERIFY(!tools.clipboardPaused());
}

void ClipboardTest::copyBackIsNotRecordedAgain()
{
    LocalTools &tools = *m_profile->tools;
    copy(QStringLiteral("first"));
    copy(QStringLiteral("second"));
    const QVariantList before = tools.clipboardItems();
    QSignalSpy changed(&tools, &LocalTools::changed);
    // before.last() is the oldest entry, "first".
    QVERIFY(tools.copyClipboardEntry(before.last().toMap().value(QStringLiteral("id")).toString()));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
    // The clipboard change that copyClipboardEntry causes is not recorded: the list and the
    // changed count stay as they were.
    QCOMPARE(tools.clipboardItems(), before);
    QCOMPARE(changed.size(), 0);
    QVERIFY(!tools.copyClipboardEntry(Identity::newUuid()));
}

QTEST_MAIN(ClipboardTest)
#include "tst_clipboard.moc"
