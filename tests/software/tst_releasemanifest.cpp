/*
 * Qt Test suite for the release-manifest checks: verifying a signed JSON envelope against a public
 * key, client build and clock, comparing a verified release with the installed state, parsing
 * install-state text, locating the install folder and building service URLs. The fixture release
 * is sequence 8, build 39, with installer content "installer". documentWith lets a data row edit
 * that payload before the document is produced, and thrown turns a std::runtime_error into its
 * message so each row compares a string. Every data-driven slot is paired with a _data function
 * that fills its rows.
 */
#include "software/checks/releasemanifest.h"

#include "buildsettings.h"
#include "releasefixture.h"
#include "softwarereleasefixture.h"

#include <QtCore/QUrlQuery>
#include <QTest>

#include <stdexcept>

using namespace PetSoftware;

namespace {

// Fixed clock in seconds, passed as "now" so issue and expiry rows give the same result on every
// run.
constexpr qint64 kNow = 1800000000;
// Client build given to verification; the fixture release is build 39, one above it.
constexpr int kClientBuild = 38;

using Edit = std::function<void(QJsonObject &payload)>;

// The edit runs on release.payload before document() is called, so the returned bytes carry the
// change; accepted rows such as "beta version" show the result still verifies.
QByteArray documentWith(const Edit &edit)
{
    SoftwareReleaseFixture release(8, 39, "installer", kNow);
    edit(release.payload);
    return release.document();
}

// Returns an empty string when step finishes normally, otherwise the what() text; exception types
// other than std::runtime_error propagate and fail the test.
QString thrown(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::runtime_error &error) {
        return QString::fromLatin1(error.what());
    }
    return QString();
}

// Decodes the base64 payload, lets the callback rewrite its raw JSON text, then signs the result
// again, so a rejection can only come from the text form and not from a bad signature.
QByteArray reencoded(const QByteArray &document, const std::function<QByteArray(const QByteArray &)> &payloadText)
{
    const QJsonObject envelope = QJsonDocument::fromJson(document).object();
    const QByteArray payload = QByteArray::fromBase64(envelope.value(QLatin1String("payload")).toString().toLatin1());
    const QByteArray changed = payloadText(payload);
    return ReleaseFixture::signedDocument(changed);
}

} // namespace

class TestReleaseManifest : public QObject
{
    Q_OBJECT

private slots:
    void acceptsAWellFormedRelease()
    {
        const SoftwareReleaseFixture release(8, 39, "installer", kNow);
        const ReleaseManifest manifest =
            verifyReleaseManifest(release.document(), ReleaseFixture::publicKey(), kClientBuild, kNow);
        QCOMPARE(manifest.sequence, 8);
        QCOMPARE(manifest.build, 39);
        // 9 is the length of the installer content "installer".
        QCOMPARE(manifest.bytes, 9);
        // The file name embeds the sequence, 8.
        QCOMPARE(manifest.file, QStringLiteral("MipoQt-setup-8.exe"));
        QCOMPARE(manifest.sha256, SoftwareReleaseFixture::sha256Hex("installer"));
        QCOMPARE(manifest.version, QStringLiteral("0.9.8"));
    }

    void payloadRules_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("accepted");
        // now defaults to kNow, so only rows that pass a time of their own change the clock.
        auto row = [](const char *name, const Edit &edit, bool accepted, qint64 now = kNow) {
            QTest::newRow(name) << documentWith(edit) << now << accepted;
        };
        // Returns an Edit that overwrites one payload key with the given value.
        auto set = [](const char *key, const QJsonValue &value) {
            return [key, value](QJsonObject &payload) { payload[QLatin1String(key)] = value; };
        };
        // With 60 s accepted and 100 s rejected, the allowed future skew of issuedAt lies between
        // those two values.
        row("issued 60 s ahead", set("issuedAt", kNow + 60), true);
        row("issued 100 s ahead", set("issuedAt", kNow + 100), false);
        // An expiry equal to now is rejected, so expiresAt must lie strictly after now.
        row("expires now", set("expiresAt", kNow), false);
        // 366 days is 366 * 86400 = 31622400 s; a window of exactly that length is accepted and
        // one second longer is rejected.
        row("valid 366 days", [](QJsonObject &p) { p["issuedAt"] = kNow - 100; p["expiresAt"] = kNow - 100 + 31622400; }, true);
        row("valid a second longer", [](QJsonObject &p) { p["issuedAt"] = kNow - 100; p["expiresAt"] = kNow - 100 + 31622401; }, false);
        // 2147483648 is 2^31, one past the largest int; the file name is changed to match so that
        // the range is the only fault.
        row("sequence 2^31", [](QJsonObject &p) { p["sequence"] = 2147483648LL; p["file"] = "MipoQt-setup-2147483648.exe"; }, false);
        row("sequence 5.5", set("sequence", 5.5), false);
        // 2^29 is 536870912, so this is one byte over the limit.
        row("bytes over 2^29", set("bytes", 536870913LL), false);
        row("build 0", set("build", 0), false);
        // Setting minClientBuild to 39 against client 38 makes the release require a newer client.
        row("needs a newer client", set("minClientBuild", kClientBuild + 1), false);
        row("beta version", set("version", QStringLiteral("1.2.3-beta.1")), true);
        row("two-part version", set("version", QStringLiteral("1.2")), false);
        row("v prefix", set("version", QStringLiteral("v1.2.3")), false);
        // "1.2.3-" has 6 characters, plus 59 gives 65, one over a 64-character limit.
        row("65 characters", set("version", QStringLiteral("1.2.3-") + QString(59, QLatin1Char('a'))), false);
        row("leading zeros in file", set("file", QStringLiteral("MipoQt-setup-008.exe")), false);
        row("other platform", set("platform", QStringLiteral("linux-x64")), false);
        row("installer id as number", set("installerID", 7), false);
        row("upper-case digest", set("sha256", SoftwareReleaseFixture::sha256Hex("x").toUpper()), false);
        row("extra key", set("note", QStringLiteral("hi")), false);
        // Removing any required key must fail, just as adding an unknown one does.
        row("missing key", [](QJsonObject &p) { p.remove("executableSHA256"); }, false);
    }

    void payloadRules()
    {
        QFETCH(QByteArray, document);
        QFETCH(qint64, now);
        QFETCH(bool, accepted);
        const QString error = thrown([&] { verifyReleaseManifest(document, ReleaseFixture::publicKey(), kClientBuild, now); });
        // Every rule failure is reported with the same kInvalidMetadata message, so rows cannot
        // tell which rule fired.
        QCOMPARE(error, accepted ? QString() : QString::fromLatin1(kInvalidMetadata));
    }

    // Each row here must be rejected; rows go through reencoded where the signature has to stay
    // valid.
    void documentForm_data()
    {
        QTest::addColumn<QByteArray>("document");
        const QByteArray good = SoftwareReleaseFixture(8, 39, "installer", kNow).document();
        const QJsonObject envelope = QJsonDocument::fromJson(good).object();
        const QString payload = envelope.value(QLatin1String("payload")).toString();
        const QString signature = envelope.value(QLatin1String("signature")).toString();
        auto make = [](const QString &p, const QString &s) {
            return QStringLiteral("{\"payload\":\"%1\",\"signature\":\"%2\"}").arg(p, s).toLatin1();
        };
        QByteArray flipped = good;
        // Flips the lowest bit of the middle byte of the envelope text.
        flipped[flipped.size() / 2] = flipped.at(flipped.size() / 2) ^ 0x01;
        QTest::newRow("one flipped byte") << flipped;
        // A single space in the envelope is enough to reject it, so the envelope text itself must
        // be compact.
        QTest::newRow("space after colon") << QByteArray(good).replace("\"payload\":", "\"payload\": ");
        QTest::newRow("keys in another order")
            << QStringLiteral("{\"signature\":\"%2\",\"payload\":\"%1\"}").arg(payload, signature).toLatin1();
        // The value is numerically equal and the signature is valid, so this shows the payload's
        // exact number spelling is checked.
        QTest::newRow("number written 1.0")
            << reencoded(good, [](const QByteArray &p) { return QByteArray(p).replace("\"schemaVersion\":1", "\"schemaVersion\":1.0"); });
        QTest::newRow("payload not compact")
            << reencoded(good, [](const QByteArray &p) { return QByteArray(p).replace("\"build\":", "\"build\": "); });
        QString unpadded = signature;
        while (unpadded.endsWith(QLatin1Char('=')))
            unpadded.chop(1);
        QTest::newRow("base64 without padding") << make(payload, unpadded);
        // Inserts a JSON escape \n, which decodes to a newline inside the base64 text.
        QTest::newRow("base64 with a line break") << make(payload.left(8) + QStringLiteral("\\n") + payload.mid(8), signature);
        QString urlSafe = payload;
        urlSafe.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
        // If the payload holds no '+' or '/', its first character is forced to '-' so the row
        // still differs from the good document.
        if (urlSafe == payload)
            urlSafe.replace(0, 1, QStringLiteral("-"));
        QTest::newRow("url-safe base64") << make(urlSafe, signature);
        // 32769 bytes of spaces, one past 32768.
        QTest::newRow("too large") << QByteArray(32769, ' ');
        QTest::newRow("a third key nested") << make(payload, signature).replace("}", ",\"x\":[[]]}");
        QTest::newRow("a payload member nested")
            << reencoded(good, [](const QByteArray &p) { return QByteArray(p).replace("\"build\":", "\"build\":[[]],\"z\":"); });
        // A 64-byte signature filled with one repeated byte, not made with the fixture key.
        QTest::newRow("signed by another key") << ReleaseFixture::envelope(
            QByteArray::fromBase64(payload.toLatin1()), QByteArray(64, '\x11'));
    }

    void documentForm()
    {
        QFETCH(QByteArray, document);
        QCOMPARE(thrown([&] { verifyReleaseManifest(document, ReleaseFixture::publicKey(), kClientBuild, kNow); }),
                 QString::fromLatin1(kInvalidMetadata));
    }

    void wrongKeyLength()
    {
        const QByteArray document = SoftwareReleaseFixture(8, 39, "installer", kNow).document();
        // The public key is cut to 31 bytes.
        QCOMPARE(thrown([&] { verifyReleaseManifest(document, ReleaseFixture::publicKey().left(31), kClientBuild, kNow); }),
                 QString::fromLatin1(kInvalidMetadata));
    }

    void releaseIsNewer_data()
    {
        QTest::addColumn<qint64>("installedSequence");
        QTest::addColumn<int>("installedBuild");
        QTest::addColumn<int>("clientBuild");
        QTest::addColumn<bool>("accepted");
        // Against release sequence 8 and build 39, acceptance needs an installed sequence below 8,
        // an installed build below 39 and a client build equal to the installed build.
        QTest::newRow("newer") << qint64(7) << 38 << 38 << true;
        QTest::newRow("same sequence") << qint64(8) << 38 << 38 << false;
        QTest::newRow("same build") << qint64(7) << 39 << 39 << false;
        QTest::newRow("running another build than installed") << qint64(7) << 37 << 38 << false;
    }

    void releaseIsNewer()
    {
        QFETCH(qint64, installedSequence);
        QFETCH(int, installedBuild);
        QFETCH(int, clientBuild);
        QFETCH(bool, accepted);
        const ReleaseManifest manifest = verifyReleaseManifest(SoftwareReleaseFixture(8, 39, "installer", kNow).document(),
                                                               ReleaseFixture::publicKey(), clientBuild, kNow);
        InstallState installed;
        installed.sequence = installedSequence;
        installed.build = installedBuild;
        QCOMPARE(thrown([&] { manifest.checkReleaseIsNewer(installed, clientBuild); }).isEmpty(), accepted);
    }

    void installState_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        const QString digest = SoftwareReleaseFixture::sha256Hex("payload");
        const QByteArray good = SoftwareReleaseFixture::installState(7, QStringLiteral("0.8.4"), 38, digest);
        QTest::newRow("plain") << good << true;
        // A leading CRLF and doubled CRLF line ends are accepted, so blank lines and both line-end
        // styles are tolerated.
        QTest::newRow("CRLF and blank lines") << "\r\n" + QByteArray(good).replace("\n", "\r\n\r\n") << true;
        QTest::newRow("duplicated key") << good + "Sequence=7\n" << false;
        QTest::newRow("line starting with =") << good + "=x\n" << false;
        QTest::newRow("key with a trailing space") << QByteArray(good).replace("Sequence=", "Sequence =") << false;
        QTest::newRow("second section") << good + "[Install]\n" << false;
        QTest::newRow("sequence 007") << QByteArray(good).replace("Sequence=7", "Sequence=007") << false;
        QTest::newRow("unknown schema") << QByteArray(good).replace("install/v1", "install/v2") << false;
        // The version folder value must start with the recorded sequence, 7.
        QTest::newRow("version folder of another release") << QByteArray(good).replace("VersionDir=7-", "VersionDir=8-") << false;
        QTest::newRow("extra key") << good + "Note=x\n" << false;
        // Padding with newlines to exactly 4096 bytes is rejected while 4095 is accepted, so the
        // size limit is below 4096.
        QTest::newRow("4096 bytes") << good + QByteArray(4096 - good.size(), '\n') << false;
        QTest::newRow("4095 bytes") << good + QByteArray(4095 - good.size(), '\n') << true;
        QTest::newRow("NUL") << good + QByteArray(1, '\0') << false;
    }

    void installState()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QCOMPARE(thrown([&] { readInstallState(bytes); }).isEmpty(), accepted);
        if (accepted) {
            const InstallState state = readInstallState(bytes);
            QCOMPARE(state.sequence, 7);
            QCOMPARE(state.build, 38);
            // The business version joins the release version and the build number.
            QCOMPARE(state.businessVersion, QStringLiteral("0.8.4/build38"));
        }
    }

    void currentInstallState()
    {
        QTemporaryDir data;
        // Points XDG_DATA_HOME at the temporary directory so the system platform resolves the
        // install base inside it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        const std::shared_ptr<SoftwarePlatform> platform = makeSystemPlatform();
        const QString base = data.path() + QStringLiteral("/Programs/Ostranel/MipoQt");
        QCOMPARE(installBaseDirectory(*platform), base);
        QVERIFY(QDir().mkpath(base));
        const QString digest = SoftwareReleaseFixture::sha256Hex("payload");
        QFile record(base + QStringLiteral("/install-state.ini"));
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(SoftwareReleaseFixture::installState(7, QStringLiteral("0.8.4"), 38, digest));
        record.close();
        const InstallState state = readCurrentInstallState(*platform);
        // The executable sits in a versions folder named after the sequence and the first 16 hex
        // characters of the digest.
        QCOMPARE(installedExecutablePath(*platform, state),
                 base + QStringLiteral("/versions/7-") + digest.left(16) + QStringLiteral("/Mipo"));
        // Once an install-recovery directory exists beside the record, reading the current state
        // fails with the handoff message.
        QVERIFY(QDir().mkpath(base + QStringLiteral("/install-recovery")));
        QCOMPARE(thrown([&] { readCurrentInstallState(*platform); }), QStringLiteral("Windows update handoff rejected"));
    }

    void serviceUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("trusted");
        // Only the host of the configured release base URL is trusted.
        const QString host = QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)).host();
        QTest::newRow("bare") << QStringLiteral("https://") + host << true;
        QTest::newRow("trailing slash") << QStringLiteral("https://%1/").arg(host) << true;
        QTest::newRow("http") << QStringLiteral("http://") + host << false;
        // Even the explicit default port 443 makes the URL untrusted, as does any user, path,
        // query or fragment.
        QTest::newRow("port 443") << QStringLiteral("https://%1:443").arg(host) << false;
        QTest::newRow("user") << QStringLiteral("https://me@") + host << false;
        QTest::newRow("path") << QStringLiteral("https://%1/v1").arg(host) << false;
        QTest::newRow("query") << QStringLiteral("https://%1/?a=b").arg(host) << false;
        QTest::newRow("fragment") << QStringLiteral("https://%1/#a").arg(host) << false;
        QTest::newRow("other host") << QStringLiteral("https://example.org") << false;
    }

    void serviceUrls()
    {
        QFETCH(QString, base);
        QFETCH(bool, trusted);
        QCOMPARE(isTrustedServiceUrl(QUrl(base)), trusted);
        const QUrl endpoint = softwareEndpoint(QUrl(base));
        // An untrusted base gives an empty endpoint instead of throwing.
        QCOMPARE(endpoint.isEmpty(), !trusted);
        if (!trusted)
            return;
        QCOMPARE(endpoint.path(), QStringLiteral("/v1/software"));
        const QUrl check = releaseManifestUrl(endpoint);
        // The manifest location travels as a "path" query item on the endpoint.
        QCOMPARE(QUrlQuery(check).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded),
                 QStringLiteral("app/qt/windows-x64/releases-v1.json"));
        const ReleaseManifest manifest = verifyReleaseManifest(SoftwareReleaseFixture(8, 39, "installer", kNow).document(),
                                                               ReleaseFixture::publicKey(), kClientBuild, kNow);
        QCOMPARE(QUrlQuery(installerUrl(check, manifest)).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded),
                 QStringLiteral("app/qt/windows-x64/MipoQt-setup-8.exe"));
        // Moving the check URL to another host makes both URL builders return empty URLs.
        QUrl elsewhere = check;
        elsewhere.setHost(QStringLiteral("example.org"));
        QVERIFY(releaseManifestUrl(elsewhere).isEmpty());
        QVERIFY(installerUrl(elsewhere, manifest).isEmpty());
    }
};

// Runs the suite without creating a GUI application.
QTEST_GUILESS_MAIN(TestReleaseManifest)
#include "tst_releasemanifest.moc"
