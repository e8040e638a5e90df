/*
 * Checks the Linux backend of the native tools against real files in a temporary directory. File
 * identities and bookmarks must follow the item rather than its path: a rewrite in place keeps the
 * identity, while deleting and remaking, renaming over, moving away or putting a link in its place
 * does not. It also checks that only owner-executable regular files count as applications, that
 * launching goes through an injected starter, and that trash and desktop services report
 * themselves as unavailable.
 */
#include "tools/linuxtools.h"
#include "testfiles.h"

#include <QDir>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using PetTools::LinuxTools;

// This machine's backend on real files: identities that follow the item, not its path.
class LinuxToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void identityNamesTheItemNotThePath_data();
    void identityNamesTheItemNotThePath();
    void bookmarkRefusesAnythingButTheSameItem_data();
    void bookmarkRefusesAnythingButTheSameItem();
    void applicationsAreFilesTheOwnerMayExecute();
    void unavailableServicesSaySo();

private:
    // One temporary directory shared by every test function of this object, so each row builds its
    // file name from its data tag or kind to keep rows from reusing each other's files.
    QTemporaryDir m_dir;
};

void LinuxToolsTest::identityNamesTheItemNotThePath_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("same");

    // A rewrite keeps the identity even though the new contents are longer; the two rows that make
    // a new item at the same path must change it.
    QTest::newRow("unchanged") << "none" << true;
    QTest::newRow("contents rewritten in place") << "rewrite" << true;
    QTest::newRow("deleted and made again") << "recreate" << false;
    QTest::newRow("replaced by a rename over it") << "replace" << false;
}

void LinuxToolsTest::identityNamesTheItemNotThePath()
{
    QFETCH(QString, change);
    QFETCH(bool, same);
    // The data tag is part of the name, so each row starts from a file no earlier row has touched.
    const QString path = m_dir.filePath(QStringLiteral("item-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(TestFiles::write(path, "first"));
    LinuxTools tools;
    const QString before = tools.fileIdentity(path);
    QVERIFY(!before.isEmpty());
    // Only the count of colon-separated fields is pinned here; their meaning is left to the
    // backend.
    QCOMPARE(before.split(u':').size(), 5);

    if (change == QLatin1String("rewrite")) {
        QVERIFY(TestFiles::write(path, "second and longer"));
    } else if (change == QLatin1String("recreate")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(TestFiles::write(path, "first"));
    } else if (change == QLatin1String("replace")) {
        QVERIFY(TestFiles::write(path + QStringLiteral(".new"), "first"));
        // The C library rename is used because QFile::rename will not overwrite an existing
        // destination, and this row needs a new item to take the old path in one step.
        QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData())
                == 0);
    }
    // Compares against the identity read before the change, so the result depends only on whether
    // the item at the path is still the same one.
    QCOMPARE(tools.fileIdentity(path) == before, same);
}

void LinuxToolsTest::bookmarkRefusesAnythingButTheSameItem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("resolves");

    QTest::newRow("same file") << "file" << true;
    QTest::newRow("same folder") << "folder" << true;
    QTest::newRow("moved away") << "moved" << false;
    QTest::newRow("replaced by another file") << "replaced" << false;
    QTest::newRow("empty bookmark") << "empty" << false;
    QTest::newRow("link put in its place") << "link" << false;
}

void LinuxToolsTest::bookmarkRefusesAnythingButTheSameItem()
{
    QFETCH(QString, kind);
    QFETCH(bool, resolves);
    const QString path = m_dir.filePath(QStringLiteral("bm-") + kind);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(TestFiles::write(path, "x"));
    LinuxTools tools;
    // Seeded with a marker so the test can tell whether a successful call wrote to the error text
    // at all; it must leave it alone.
    QString error = QStringLiteral("untouched");
    QByteArray bookmark = tools.bookmark(path, &error);
    QVERIFY(!bookmark.isEmpty());
    QCOMPARE(error, QStringLiteral("untouched"));
    // The bookmark is exactly the UTF-8 bytes of the file identity, which ties these rows to the
    // identity test above.
    QCOMPARE(bookmark, tools.fileIdentity(path).toUtf8());

    if (kind == QLatin1String("moved")) {
        QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
    } else if (kind == QLatin1String("replaced")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(TestFiles::write(path, "x"));
    } else if (kind == QLatin1String("empty")) {
        bookmark.clear();
    } else if (kind == QLatin1String("link")) {
        // The original item stays intact under a new name and a symbolic link to it takes the old
        // path, so the refusal shows that a link is not accepted even when it leads to the same
        // item.
        QVERIFY(QFile::rename(path, path + QStringLiteral(".target")));
        QVERIFY(QFile::link(path + QStringLiteral(".target"), path));
    }

    const QString resolved = tools.resolveBookmark(bookmark, path, &error);
    QCOMPARE(resolved, resolves ? path : QString());
    // Every refused case, including an empty bookmark, gets the same moved-or-replaced text, and a
    // successful resolve still leaves the marker untouched.
    QCOMPARE(error, resolves ? QStringLiteral("untouched") : QStringLiteral("原项目已移动或被替换，请重新选择。"));
    // Without an error text the refusal is silent.
    QCOMPARE(tools.resolveBookmark(bookmark, path, nullptr), resolved);
}

void LinuxToolsTest::applicationsAreFilesTheOwnerMayExecute()
{
    LinuxTools tools;
    const QString program = m_dir.filePath(QStringLiteral("program"));
    const QString plain = m_dir.filePath(QStringLiteral("plain.exe"));
    QVERIFY(TestFiles::write(program, "#!/bin/sh\n"));
    // Its name and contents look like a program, but only the other file gets owner execute
    // permission, so the name alone must not make it an application.
    QVERIFY(TestFiles::write(plain, "MZ"));
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(tools.isApplication(program));
    QVERIFY(!tools.isApplication(plain));
    // A directory is refused even though directories carry execute bits, and a missing path is
    // refused for applications, identity and bookmark alike.
    QVERIFY(!tools.isApplication(m_dir.path()));
    QVERIFY(!tools.isApplication(m_dir.filePath(QStringLiteral("missing"))));
    QVERIFY(tools.fileIdentity(m_dir.filePath(QStringLiteral("missing"))).isEmpty());
    QString error;
    QVERIFY(tools.bookmark(m_dir.filePath(QStringLiteral("missing")), &error).isEmpty());

    QStringList launched;
    // The starter is injected through the constructor, so launching records the path here instead
    // of starting a process; the call must pass the path through unchanged, exactly once.
    LinuxTools launcher([&launched](const QString &path) {
        launched.append(path);
        return true;
    });
    QVERIFY(launcher.launchApplication(program, &error));
    QCOMPARE(launched, QStringList {program});
}

void LinuxToolsTest::unavailableServicesSaySo()
{
    LinuxTools tools;
    QString error;
    // Trash is not offered on this backend: both directions fail and name the platform in their
    // error text.
    QVERIFY(!tools.moveToTrash(m_dir.path(), QString(), &error));
    QVERIFY(error.contains(QStringLiteral("Linux")));
    error.clear();
    QVERIFY(!tools.restoreFromTrash(m_dir.path(), m_dir.path(), &error));
    QVERIFY(error.contains(QStringLiteral("Linux")));

    // The desktop snapshot describes an unsupported, read-only desktop with zero real writes,
    // carries no snapshot payload and always gives a message to show.
    const QVariantMap snapshot = tools.desktopSnapshot();
    QCOMPARE(snapshot.value(QStringLiteral("supported")).toBool(), false);
    QCOMPARE(snapshot.value(QStringLiteral("canReadPositions")).toBool(), false);
    QCOMPARE(snapshot.value(QStringLiteral("canWritePositions")).toBool(), false);
    QCOMPARE(snapshot.value(QStringLiteral("readOnly")).toBool(), true);
    QCOMPARE(snapshot.value(QStringLiteral("realDesktopWrites")).toInt(), 0);
    QVERIFY(!snapshot.contains(QStringLiteral("snapshot")));
    QVERIFY(!snapshot.value(QStringLiteral("message")).toString().isEmpty());
}

QTEST_GUILESS_MAIN(LinuxToolsTest)
#include "tst_linuxtools.moc"
