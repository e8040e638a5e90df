/*
 * Runs the content harness as a separate process and checks the "<stage>:{json}" lines it prints.
 * `run` gives each harness call its own home folder, waits up to four minutes while this process
 * keeps its event loop turning, and collects every stage object into a map keyed by stage name.
 * The release test serves a recoloured, signed release from a fake release service, passes its
 * port, authority certificate and public key to the harness, and then compares the before and
 * after screenshots pixel by pixel with `compare`. The manifest test runs the untouched harness
 * first, then a copy placed beside copied content folders whose manifest has one flipped bit.
 */
#include "buildsettings.h"
#include "fakereleaseservice.h"
#include "fakehttpserver.h"
#include "harnessenvironment.h"
#include "recolouredpack.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Compared exactly against the model's resource message, so it must match the application's text
// character for character.
const QString kUnusable = QStringLiteral("资源校验未通过，保留原文件供恢复。");

// One finished harness process; `stages` stays empty for any stage the harness never printed, so
// lookups of a missing stage give an empty object and its checks fail.
struct HarnessRun
{
    QMap<QString, QJsonObject> stages;
    QByteArray output;
    // Stays -1 when the process crashed or had to be killed, so the `exitCode == 0` checks fail in
    // both cases.
    int exitCode = -1;
};

// Counts of pixels whose colour differs by more than a small tolerance, out of the visible ones.
struct Difference
{
    qint64 differing = 0;
    qint64 visible = 0;
};

Difference compare(const QImage &a, const QImage &b)
{
    Difference result;
    // Images of different sizes give {1, 1}, so `differing` equals `visible` and the
    // swapped-colour check (`differing * 100 < visible`) fails instead of passing on zero counts.
    if (a.size() != b.size())
        return {1, 1};
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Pixels transparent in both images are skipped so the empty area around the pet does
            // not dilute the ratios; a pixel visible in only one of them still counts.
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            ++result.visible;
            // A pixel differs when any one channel moves by more than 8, e.g. red 200 against 207
            // still matches but 200 against 209 does not.
            if (qAbs(qRed(p) - qRed(q)) > 8 || qAbs(qGreen(p) - qGreen(q)) > 8 || qAbs(qBlue(p) - qBlue(q)) > 8
                || qAbs(qAlpha(p) - qAlpha(q)) > 8)
                ++result.differing;
        }
    }
    return result;
}

} // namespace

// The running program with its built-in content and with a signed release from a fake release
// service, under a private X server.
class ContentStartupTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Numbers the runs so each call gets a fresh home folder: the first is run-1, the second
    // run-2.
    int m_runs = 0;

    // Runs the harness on a data root of its own while this thread serves the fake services.
    HarnessRun run(const QString &program, const QStringList &arguments)
    {
        const QString home = m_root.filePath(QStringLiteral("run-%1").arg(++m_runs));
        QProcess process;
        process.setProcessEnvironment(privateHarnessEnvironment(home));
        process.start(program, arguments);
        HarnessRun result;
        // On timeout the harness is killed and given five seconds to finish before its output is
        // read.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 240000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Standard error follows a marker so failure messages show both streams; the stage parser
        // below only takes lines shaped like stages.
        result.output = process.readAllStandardOutput() + "\n--- stderr ---\n" + process.readAllStandardError();
        for (const QByteArray &line : result.output.split('\n')) {
            const int colon = line.indexOf(':');
            // A line is a stage only when its first colon has a non-empty key before it and a JSON
            // object right after it, e.g. "before:{...}" gives key "before"; a later line with the
            // same key replaces the earlier one.
            if (colon <= 0 || !line.mid(colon + 1).startsWith('{'))
                continue;
            result.stages.insert(QString::fromUtf8(line.left(colon)), QJsonDocument::fromJson(line.mid(colon + 1)).object());
        }
        return result;
    }

    // Copies the plain files of one folder level only, without subfolders, and stops with false at
    // the first copy that fails.
    static bool copyFolder(const QString &from, const QString &to)
    {
        if (!QDir().mkpath(to))
            return false;
        for (const QString &name : QDir(from).entryList(QDir::Files)) {
            if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        }
        return true;
    }

private slots:
    // A signed release with a recoloured pack is checked and published while the pet waves, and
    // installed once it is idle: the same idle frame shows with red and blue swapped.
    void releaseActivatedOnceIdle()
    {
        QVERIFY(m_root.isValid());
        FakeReleaseService service(QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)));
        QVERIFY(service.start());
        // Sequence 3 is the number the harness's release script waits for in the installed status
        // before it takes after.png.
        service.offer(RecolouredPack::release(3, RecolouredPack::recoloured(QStringLiteral(MIPO_PROGRAM_DIR "/K7"))));
        const QString authority = m_root.filePath(QStringLiteral("authority.pem"));
        QFile pem(authority);
        QVERIFY(pem.open(QIODevice::WriteOnly));
        // The harness trusts only this certificate for the fake release service, so it must be
        // written before the harness starts.
        pem.write(service.authorities().first().toPem());
        pem.close();
        const QString shots = QStringLiteral(MIPO_BINARY_DIR "/screenshots/content-update");
        QVERIFY(QDir().mkpath(shots));

        const HarnessRun result = run(QStringLiteral(MIPO_CONTENT_HARNESS),
                                      {QStringLiteral("release"), QString::number(service.server().port()), authority,
                                       QString::fromLatin1(ReleaseFixture::publicKey().toBase64()), shots});
        QVERIFY2(result.exitCode == 0, result.output.constData());
        // Before any release is active the controller reports sequence 0.
        QCOMPARE(result.stages.value(QStringLiteral("before")).value(u"sequence").toInt(), 0);
        QVERIFY2(result.stages.value(QStringLiteral("pressed")).value(u"buttonEnabled").toBool(), result.output.constData());
        const QJsonObject waiting = result.stages.value(QStringLiteral("waiting"));
        // The harness held the wave frame before pressing the button, so the waiting stage must
        // still show that action with the controller busy.
        QCOMPARE(waiting.value(u"action").toString(), QStringLiteral("wave"));
        QVERIFY(waiting.value(u"busy").toBool());
        const QJsonObject after = result.stages.value(QStringLiteral("after"));
        QCOMPARE(after.value(u"status").toString(), QStringLiteral("资源版本 3 · 已验证"));
        QCOMPARE(after.value(u"sequence").toInt(), 3);
        // Shows the harness really fetched the release document from the fake service rather than
        // reading it some other way.
        QVERIFY(service.requestedPaths().contains(QStringLiteral("content/protected-v1.json")));

        const QImage before(shots + QStringLiteral("/before.png"));
        const QImage installed(shots + QStringLiteral("/after.png"));
        QVERIFY(!before.isNull() && !installed.isNull());
        // Two tests of the same pair: against the original colours more than a quarter of visible
        // pixels must change, and against the red-blue swapped original fewer than 1% may differ;
        // with 4000 visible pixels that is more than 1000 changed and fewer than 40 off.
        const Difference changed = compare(before, installed);
        const Difference swapped = compare(before.convertToFormat(QImage::Format_ARGB32).rgbSwapped(), installed);
        qInfo("pet window %dx%d: %lld of %lld visible pixels changed; %lld differ from the swapped colours",
              installed.width(), installed.height(), changed.differing, changed.visible, swapped.differing);
        // At least 1000 visible pixels, so the ratios below are not met by an almost empty grab.
        QVERIFY(changed.visible > 1000);
        QVERIFY(changed.differing * 4 > changed.visible);
        QVERIFY(swapped.differing * 100 < swapped.visible);
    }

    // One changed byte in the built-in manifest: the pinned reader refuses the pack and the pet shows
    // nothing but the model's message; the untouched program plays its idle action.
    void changedManifestRefused()
    {
        QVERIFY(m_root.isValid());
        const HarnessRun untouched = run(QStringLiteral(MIPO_CONTENT_HARNESS), {QStringLiteral("builtin")});
        QVERIFY2(untouched.exitCode == 0, untouched.output.constData());
        const QJsonObject plays = untouched.stages.value(QStringLiteral("builtin"));
        QVERIFY(plays.value(u"player").toBool());
        QCOMPARE(plays.value(u"action").toString(), QStringLiteral("idle"));
        QCOMPARE(plays.value(u"resourceMessage").toString(), QString());
        // An empty verdict means the pinned reader accepted the shipped pack without throwing.
        QCOMPARE(plays.value(u"pinnedReader").toString(), QString());
        QCOMPARE(plays.value(u"roomTitle").toString(), QStringLiteral("窗边小屋"));

        // The harness reads the pack beside its own executable, so the copy placed here reads the
        // copied, tampered K7 folder.
        const QString program = m_root.filePath(QStringLiteral("program"));
        for (const char *folder : {"K7", "Rooms", "Rest", "Accessories", "dependency-notices"})
            QVERIFY(copyFolder(QStringLiteral(MIPO_PROGRAM_DIR "/") + QLatin1String(folder),
                               program + QLatin1Char('/') + QLatin1String(folder)));
        const QString harness = program + QStringLiteral("/mipo_content_harness");
        QVERIFY(QFile::copy(QStringLiteral(MIPO_CONTENT_HARNESS), harness));
        QFile manifest(program + QStringLiteral("/K7/manifest.json"));
        QVERIFY(manifest.open(QIODevice::ReadWrite));
        QByteArray bytes = manifest.readAll();
        // Adding 10 skips the ten characters of `"title": "` and lands on the first character of
        // the title value; flipping its lowest bit turns e.g. 'A' (0x41) into '@' (0x40).
        const qsizetype at = bytes.indexOf("\"title\": \"") + 10;
        bytes[at] = char(bytes.at(at) ^ 0x01);
        // The file keeps its length and differs in one bit, so only its digest gives the change
        // away.
        QVERIFY(manifest.seek(0) && manifest.write(bytes) == bytes.size());
        manifest.close();

        const HarnessRun tampered = run(harness, {QStringLiteral("builtin")});
        QVERIFY2(tampered.exitCode == 0, tampered.output.constData());
        const QJsonObject refused = tampered.stages.value(QStringLiteral("builtin"));
        QVERIFY(!refused.value(u"player").toBool());
        QCOMPARE(refused.value(u"resourceMessage").toString(), kUnusable);
        // The verdict is the text of the exception the pinned reader threw for the tampered pack.
        QCOMPARE(refused.value(u"pinnedReader").toString(), QStringLiteral("Bundled manifest pin mismatch"));
    }
};

QTEST_MAIN(ContentStartupTest)
#include "tst_contentstartup.moc"
