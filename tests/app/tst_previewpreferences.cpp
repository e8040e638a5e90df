/*
 * Exercises PreviewPreferences against a preferences-v1.json file in a temporary directory. Each
 * test writes raw bytes with write(), constructs the object on the directory, then checks its
 * getters, its changed signal and the file bytes through read(). The helpers build one fully valid
 * schema 2 object and derive the schema 1 object from it, so each damaged variant differs from a
 * valid file by a single key. cleanup() deletes the file after every test function, so each test
 * starts from a missing file while the directory lives for the whole run.
 */
#include "app/previewpreferences.h"
#include "storage/statefile.h"
#include "testfiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Uses non-default values throughout (scale 120, sound off, reduce motion on, 30 and 90 minutes),
// so values loaded from this object can be told apart from defaults.
QJsonObject version2()
{
    return QJsonObject{{QStringLiteral("schemaVersion"), 2},
                       {QStringLiteral("productID"), QStringLiteral("pet-mipo")},
                       {QStringLiteral("flavor"), QStringLiteral("qt-preview")},
                       {QStringLiteral("scope"), QStringLiteral("device-local-preview")},
                       {QStringLiteral("localProfileID"), QStringLiteral("6f1c2a9e-3b7d-4c55-9a0e-1d2f3a4b5c6d")},
                       {QStringLiteral("petInstanceID"), QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")},
                       {QStringLiteral("scalePercent"), 120},
                       {QStringLiteral("soundEnabled"), false},
                       {QStringLiteral("reduceMotion"), true},
                       {QStringLiteral("waterEnabled"), false},
                       {QStringLiteral("movementEnabled"), true},
                       {QStringLiteral("waterMinutes"), 30},
                       {QStringLiteral("movementMinutes"), 90}};
}

// Drops the four reminder keys and replaces schemaVersion and flavor. The identities and the 120
// scale stay the same, which the migration test relies on when it compares localProfileID.
QJsonObject version1()
{
    QJsonObject object = version2();
    for (const char *key : {"waterEnabled", "movementEnabled", "waterMinutes", "movementMinutes"})
        object.remove(QLatin1String(key));
    object.insert(QStringLiteral("schemaVersion"), 1);
    object.insert(QStringLiteral("flavor"), QStringLiteral("qt-m1-preview"));
    return object;
}

QByteArray bytesOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Takes the object by value, so each data row gets a modified copy and the base built by
// version1() or version2() is never shared between rows.
QJsonObject with(QJsonObject object, const char *key, const QJsonValue &value)
{
    object.insert(QLatin1String(key), value);
    return object;
}

} // namespace

class PreviewPreferencesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The file name the tests expect inside the directory handed to PreviewPreferences; it keeps
    // the -v1 suffix even when the content is schema 2.
    QString path() const { return m_dir.path() + QStringLiteral("/preferences-v1.json"); }

    // QVERIFY returns from this void helper on failure, so a file that cannot be opened skips only
    // the write, not the calling test; QFile closes and flushes when it leaves scope.
    void write(const QByteArray &bytes)
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray read() const
    {
        QFile file(path());
        // A missing or unopenable file reads as an empty array, which compares unequal to any
        // content a test wrote.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // Runs after every test function and every data row, so no test sees a file left by another.
    void cleanup()
    {
        QFile::remove(path());
    }

    void missingFileGetsFreshIdentities()
    {
        PreviewPreferences preferences(m_dir.path());
        QVERIFY(preferences.healthy());
        // Only lower-case hyphenated form matches; the damaged-file rows reject upper-case and
        // braced forms, so freshly made identities must use the same form.
        const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY(uuid.match(preferences.localProfileID()).hasMatch());
        QVERIFY(uuid.match(preferences.petInstanceID()).hasMatch());
        QVERIFY(preferences.localProfileID() != preferences.petInstanceID());
        // The new file is expected to carry owner read and write bits only, with no group or other
        // access.
        QCOMPARE(QFile::permissions(path()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QJsonObject saved = QJsonDocument::fromJson(read()).object();
        // Thirteen keys, the same set as version2(), so a first save from a missing file writes
        // schema 2 directly.
        QCOMPARE(saved.size(), 13);
        QCOMPARE(saved.value(QLatin1String("scalePercent")).toInt(), 100);
        QCOMPARE(saved.value(QLatin1String("soundEnabled")).toBool(), true);
        QCOMPARE(saved.value(QLatin1String("reduceMotion")).toBool(), false);
        QCOMPARE(saved.value(QLatin1String("waterMinutes")).toInt(), 45);
        QCOMPARE(saved.value(QLatin1String("movementMinutes")).toInt(), 60);
        QCOMPARE(saved.value(QLatin1String("localProfileID")).toString(), preferences.localProfileID());
    }

    void versionOneLoadsWithReminderDefaultsAndBecomesVersionTwo()
    {
        const QByteArray original = bytesOf(version1());
        write(original);
        PreviewPreferences preferences(m_dir.path());
        QVERIFY(preferences.healthy());
        QCOMPARE(preferences.scalePercent(), 120);
        QCOMPARE(preferences.soundEnabled(), false);
        // waterEnabled is absent from the v1 file yet reads true, and the minutes read 45 and 60,
        // the same defaults a missing file gets.
        QCOMPARE(preferences.waterEnabled(), true);
        QCOMPARE(preferences.waterMinutes(), 45);
        QCOMPARE(preferences.movementMinutes(), 60);
        QCOMPARE(read(), original); // not rewritten on load
        // The first setter call is what migrates: the save writes schemaVersion 2 and the schema 2
        // flavor while keeping the identity read from the v1 file.
        preferences.setWaterMinutes(50);
        const QJsonObject saved = QJsonDocument::fromJson(read()).object();
        QCOMPARE(saved.value(QLatin1String("schemaVersion")).toInt(), 2);
        QCOMPARE(saved.value(QLatin1String("flavor")).toString(), QStringLiteral("qt-preview"));
        QCOMPARE(saved.value(QLatin1String("waterMinutes")).toInt(), 50);
        QCOMPARE(saved.value(QLatin1String("localProfileID")), version1().value(QLatin1String("localProfileID")));
    }

    void versionTwoLoadsEveryField()
    {
        write(bytesOf(version2()));
        PreviewPreferences preferences(m_dir.path());
        QVERIFY(preferences.healthy());
        QCOMPARE(preferences.reduceMotion(), true);
        QCOMPARE(preferences.waterEnabled(), false);
        QCOMPARE(preferences.waterMinutes(), 30);
        QCOMPARE(preferences.movementMinutes(), 90);
    }

    void damagedFilesAreKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QString incompatible = QStringLiteral("预览设置格式不兼容，原文件已保留。");
        const QString unreadable = QStringLiteral("无法读取预览设置，原文件已保留。");
        // The first two rows show that schema version, flavor and key set are checked together: a
        // v1 file with a reminder key fails, and so does a v2 file with the v1 flavor.
        QTest::newRow("v1 with a reminder key") << bytesOf(with(version1(), "waterMinutes", 10)) << incompatible;
        QTest::newRow("v2 with v1 flavor") << bytesOf(with(version2(), "flavor", QStringLiteral("qt-m1-preview"))) << incompatible;
        QTest::newRow("upper-case uuid") << bytesOf(with(version2(), "petInstanceID", QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"))) << incompatible;
        QTest::newRow("braced uuid") << bytesOf(with(version2(), "petInstanceID", QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"))) << incompatible;
        QTest::newRow("nil uuid") << bytesOf(with(version2(), "localProfileID", QStringLiteral("00000000-0000-0000-0000-000000000000"))) << incompatible;
        // The value rows fail either by type (fractional number, string for a boolean) or by range
        // (scale 74, 0 and 241 minutes); all map to the same incompatible message.
        QTest::newRow("fractional scale") << bytesOf(with(version2(), "scalePercent", 100.5)) << incompatible;
        QTest::newRow("scale 74") << bytesOf(with(version2(), "scalePercent", 74)) << incompatible;
        QTest::newRow("minutes 0") << bytesOf(with(version2(), "waterMinutes", 0)) << incompatible;
        QTest::newRow("minutes 241") << bytesOf(with(version2(), "movementMinutes", 241)) << incompatible;
        QTest::newRow("string boolean") << bytesOf(with(version2(), "soundEnabled", QStringLiteral("true"))) << incompatible;
        QTest::newRow("missing key") << QJsonDocument([] { QJsonObject o = version2(); o.remove(QStringLiteral("scope")); return o; }()).toJson() << incompatible;
        QTest::newRow("schema 3") << bytesOf(with(version2(), "schemaVersion", 3)) << incompatible;
        QTest::newRow("not json") << QByteArray("{\"schemaVersion\":2,") << incompatible;
        QTest::newRow("array") << QByteArray("[]") << incompatible;
        // One byte over 16384. The content is only spaces, which as JSON would give the
        // incompatible message, so expecting the unreadable message shows the size limit wins over
        // parsing.
        QTest::newRow("16385 bytes") << QByteArray(16385, ' ') << unreadable;
    }

    void damagedFilesAreKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        write(bytes);
        PreviewPreferences preferences(m_dir.path());
        QCOMPARE(preferences.healthy(), false);
        QCOMPARE(preferences.errorText(), error);
        // Created after construction, so only signals from the rejected writes below would be
        // counted.
        QSignalSpy changed(&preferences, &PreviewPreferences::changed);
        preferences.setScalePercent(130);
        QVERIFY(preferences.applyPortable({{QStringLiteral("petScale"), 1.25}}) == false);
        QCOMPARE(changed.count(), 0);
        // Neither the setter nor applyPortable may touch a damaged file; its bytes must survive
        // exactly.
        QCOMPARE(read(), bytes);
    }

    void linkedFileIsUnavailable()
    {
        const QString target = m_dir.path() + QStringLiteral("/elsewhere.json");
        QFile::remove(target);
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytesOf(version2()));
        }
        // path() becomes a symbolic link to a file with valid content; the test still expects the
        // file-unavailable message.
        QVERIFY(QFile::link(target, path()));
        PreviewPreferences preferences(m_dir.path());
        QCOMPARE(preferences.errorText(), QStringLiteral("预览设置文件不可用。"));
        // A relative directory gets its own directory-unavailable message.
        PreviewPreferences relative(QStringLiteral("relative/dir"));
        QCOMPARE(relative.errorText(), QStringLiteral("预览设置目录不可用。"));
    }

    void saveCutOffBeforeRenameIsClearedAtLoad()
    {
        write(bytesOf(version2()));
        // The helper leaves exactly one temporary file named after the real file plus six
        // characters; loading must read the intact original (scale 120) and delete that leftover.
        QVERIFY(TestFiles::killSaveBeforeRename(path()));
        const QStringList leftovers{QStringLiteral("preferences-v1.json.??????")};
        QCOMPARE(QDir(m_dir.path()).entryList(leftovers, QDir::Files | QDir::Hidden).size(), 1);
        PreviewPreferences preferences(m_dir.path());
        QVERIFY(preferences.healthy());
        QCOMPARE(preferences.scalePercent(), 120);
        QCOMPARE(QDir(m_dir.path()).entryList(leftovers, QDir::Files | QDir::Hidden), QStringList());
    }

    void writesAreCheckedAndSaved()
    {
        PreviewPreferences preferences(m_dir.path());
        QSignalSpy changed(&preferences, &PreviewPreferences::changed);
        // 151 and 0 are rejected and 100 equals the default, so none of these three emits changed;
        // only the real change to 120 emits once and saves.
        preferences.setScalePercent(151);
        preferences.setWaterMinutes(0);
        preferences.setScalePercent(100); // unchanged value
        QCOMPARE(changed.count(), 0);
        preferences.setScalePercent(120);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QJsonDocument::fromJson(read()).object().value(QLatin1String("scalePercent")).toInt(), 120);
    }

    void failedSaveRestoresAndLocks()
    {
        PreviewPreferences preferences(m_dir.path());
        const QByteArray before = read();
        QSignalSpy changed(&preferences, &PreviewPreferences::changed);
        {
            // The hook makes the commit step fail for this path only while it is in scope.
            StateFile::ScopedFaultHook hook(StateFile::failStep(StateFile::Step::Commit, path()));
            preferences.setSoundEnabled(false);
        }
        QCOMPARE(changed.count(), 2); // the failure, then the write itself
        // The value rolls back to true, and the object then stays locked: later setters leave
        // values unchanged and the file keeps its pre-failure bytes.
        QCOMPARE(preferences.soundEnabled(), true);
        QCOMPARE(preferences.errorText(), QStringLiteral("无法保存预览设置，原文件已保留。"));
        preferences.setReduceMotion(true);
        QCOMPARE(preferences.reduceMotion(), false);
        QCOMPARE(read(), before);
    }

    void applyPortable_data()
    {
        QTest::addColumn<QVariant>("petScale");
        QTest::addColumn<bool>("withSound");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("scale");
        QTest::newRow("1.25") << QVariant(1.25) << true << true << 125;
        // petScale is a factor turned into a whole percent: 1.25 gives 125, 1.255 gives 125.5 and
        // is refused, 0.7 gives 70 and is refused as a scale, and a string is refused by type.
        QTest::newRow("1.255 is not a whole percent") << QVariant(1.255) << true << false << 100;
        QTest::newRow("0.7 is 70 %") << QVariant(0.7) << true << false << 100;
        QTest::newRow("string") << QVariant(QStringLiteral("1.2")) << true << false << 100;
        // Without soundEnabled the whole section is refused.
        QTest::newRow("no soundEnabled") << QVariant(1.1) << false << false << 100;
    }

    void applyPortable()
    {
        QFETCH(QVariant, petScale);
        QFETCH(bool, withSound);
        QFETCH(bool, accepted);
        QFETCH(int, scale);
        PreviewPreferences preferences(m_dir.path());
        // The minutes 20 and 200 are accepted values and extra is ignored. Acceptance is all or
        // nothing, so on refusal scale, water minutes and sound stay at 100, 45 and true.
        QVariantMap section{{QStringLiteral("petScale"), petScale},
                            {QStringLiteral("waterMinutes"), 20},
                            {QStringLiteral("movementMinutes"), 200},
                            {QStringLiteral("waterEnabled"), false},
                            {QStringLiteral("movementEnabled"), true},
                            {QStringLiteral("reduceMotion"), true},
                            {QStringLiteral("extra"), QStringLiteral("ignored")}};
        if (withSound)
            section.insert(QStringLiteral("soundEnabled"), false);
        QSignalSpy changed(&preferences, &PreviewPreferences::changed);
        QCOMPARE(preferences.applyPortable(section), accepted);
        // An accepted section emits changed once for all of its keys together, not once per key.
        QCOMPARE(changed.count(), accepted ? 1 : 0);
        QCOMPARE(preferences.scalePercent(), scale);
        QCOMPARE(preferences.waterMinutes(), accepted ? 20 : 45);
        QCOMPARE(preferences.soundEnabled(), !accepted);
    }
};

// Builds the test runner without a GUI application, since only QObject signals and files are used.
QTEST_GUILESS_MAIN(PreviewPreferencesTest)
#include "tst_previewpreferences.moc"
