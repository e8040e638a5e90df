/*
 * Checks the signed release document, reads the install record the installer leaves behind, and
 * builds the release service's addresses from a base URL. verifyReleaseManifest parses a canonical
 * envelope, decodes its payload and signature, and verifies the Ed25519 signature before it reads
 * the payload. It then checks the fixed fields, bounded whole numbers, the time window, the client
 * build, the version, the file name and the hashes. readInstallState parses the INI-style record
 * into an InstallState, which checkReleaseIsNewer compares with a verified manifest. Every failed
 * check throws std::runtime_error with kInvalidMetadata, except the platform checks, which use
 * requireHandoff.
 */
#include "software/checks/releasemanifest.h"

#include "buildsettings.h"
#include "software/checks/handoffchecks.h"
#include "storage/contentlimits.h"
#include "storage/strictjson.h"
#include "updates/verify/ed25519signature.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QUrlQuery>

#include <cmath>
#include <stdexcept>

namespace PetSoftware {

namespace {

constexpr qint64 kLatestTime = 4102444800;
// Seconds the local clock may lag the issuer: a document issued up to this far after nowSeconds is
// still accepted.
constexpr qint64 kClockSkew = 60;
constexpr qint64 kLongestValidity = 31622400;
constexpr qint64 kLargestInstaller = 536870912;
constexpr qint64 kLargestSequence = 2147483647;
constexpr qsizetype kLongestVersion = 64;

const QString kPlatformFolder = QStringLiteral("app/qt/windows-x64/");

void requireMetadata(bool condition)
{
    if (!condition)
        throw std::runtime_error(kInvalidMetadata);
}

// The pattern is compiled on each call. The patterns used here are anchored with \A and \z, so the
// whole text must match and a trailing newline fails.
bool matches(const char *pattern, const QString &text)
{
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

// JSON numbers arrive as doubles, so a value must be finite, integral and within 1..largest. For
// example, 3.0 gives 3, while 0, -2, 2.5 and any value above largest throw.
qint64 wholeNumber(const QJsonValue &value, qint64 largest)
{
    requireMetadata(value.isDouble());
    const double number = value.toDouble();
    requireMetadata(std::isfinite(number) && std::floor(number) == number && number >= 1 && number <= double(largest));
    return qint64(number);
}

QString releaseHost()
{
    return QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)).host(QUrl::FullyDecoded);
}

QUrl withoutPathAndQuery(QUrl url)
{
    url.setPath(QString());
    url.setQuery(QString());
    return url;
}

// Any existing "path" items are removed first, so the result carries exactly one.
QUrl withPathItem(QUrl url, const QString &path)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("path"));
    query.addQueryItem(QStringLiteral("path"), path);
    url.setQuery(query);
    return url;
}

} // namespace

// Re-serialising the parsed object compactly must reproduce the input byte for byte. Added
// whitespace, another key order or another number spelling than Qt writes is therefore rejected,
// and each accepted document has one spelling.
QJsonObject parseCanonicalJsonObject(const QByteArray &bytes)
{
    requireMetadata(!bytes.isEmpty() && bytes.size() <= kReleaseDocumentLimit);
    QJsonParseError error {};
    const QJsonDocument document = parseJsonWithinBounds(bytes, kReleaseDocumentBounds, &error);
    requireMetadata(error.error == QJsonParseError::NoError && document.isObject());
    requireMetadata(document.toJson(QJsonDocument::Compact) == bytes);
    return document.object();
}

// The Latin-1 round trip rejects characters outside Latin-1. Re-encoding the decoded bytes must
// give back the text, so missing padding or any other non-standard spelling fails.
QByteArray decodeCanonicalBase64Field(const QJsonValue &value)
{
    requireMetadata(value.isString());
    const QByteArray text = value.toString().toLatin1();
    requireMetadata(QString::fromLatin1(text) == value.toString());
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    requireMetadata(bool(decoded) && decoded.decoded.toBase64(QByteArray::Base64Encoding) == text);
    return decoded.decoded;
}

QString readSha256Hex(const QJsonValue &value)
{
    // A non-string becomes empty, which fails the pattern. Only 64 lowercase hex digits pass.
    const QString text = value.isString() ? value.toString() : QString();
    requireMetadata(matches("\\A[a-f0-9]{64}\\z", text));
    return text;
}

ReleaseManifest verifyReleaseManifest(const QByteArray &document, const QByteArray &publicKey, int clientBuild,
                                      qint64 nowSeconds)
{
    // The envelope must have exactly the two keys. The signature is checked before the payload is
    // parsed, so unsigned content is never read beyond its base64 decoding.
    const QJsonObject envelope = parseCanonicalJsonObject(document);
    QStringList keys = envelope.keys();
    keys.sort();
    requireMetadata(keys == QStringList({QStringLiteral("payload"), QStringLiteral("signature")}));
    const QByteArray payloadBytes = decodeCanonicalBase64Field(envelope.value(QLatin1String("payload")));
    const QByteArray signature = decodeCanonicalBase64Field(envelope.value(QLatin1String("signature")));
    // Ed25519 public keys are 32 bytes and signatures 64 bytes; any other size is refused before
    // verification.
    requireMetadata(publicKey.size() == 32 && signature.size() == 64);
    requireMetadata(PetUpdates::verifyEd25519Signature(publicKey, payloadBytes, signature));

    const QJsonObject payload = parseCanonicalJsonObject(payloadBytes);
    QStringList expected = {
        QStringLiteral("schemaVersion"), QStringLiteral("product"), QStringLiteral("platform"),
        QStringLiteral("channel"), QStringLiteral("installerID"), QStringLiteral("sequence"),
        QStringLiteral("build"), QStringLiteral("minClientBuild"), QStringLiteral("version"),
        QStringLiteral("issuedAt"), QStringLiteral("expiresAt"), QStringLiteral("file"),
        QStringLiteral("bytes"), QStringLiteral("sha256"), QStringLiteral("payloadSHA256"),
        QStringLiteral("executableSHA256"),
    };
    // Both lists are sorted before comparing, so a missing, extra or renamed key among the sixteen
    // throws.
    expected.sort();
    keys = payload.keys();
    keys.sort();
    requireMetadata(keys == expected);

    requireMetadata(payload.value(QLatin1String("schemaVersion")) == QJsonValue(1));
    requireMetadata(payload.value(QLatin1String("product")) == QJsonValue(QStringLiteral("pet-mipo")));
    requireMetadata(payload.value(QLatin1String("platform")) == QJsonValue(QStringLiteral("windows-x64")));
    requireMetadata(payload.value(QLatin1String("channel")) == QJsonValue(QStringLiteral("qt-stable-v1")));
    requireMetadata(payload.value(QLatin1String("installerID"))
                    == QJsonValue(QString::fromLatin1(MipoBuild::installerId)));

    ReleaseManifest manifest;
    manifest.sequence = wholeNumber(payload.value(QLatin1String("sequence")), kLargestSequence);
    manifest.build = int(wholeNumber(payload.value(QLatin1String("build")), ContentLimits::kLargestBuild));
    manifest.minClientBuild = int(wholeNumber(payload.value(QLatin1String("minClientBuild")), ContentLimits::kLargestBuild));
    manifest.issuedAt = wholeNumber(payload.value(QLatin1String("issuedAt")), kLatestTime);
    manifest.expiresAt = wholeNumber(payload.value(QLatin1String("expiresAt")), kLatestTime);

    // With issuedAt 1000, a nowSeconds of 940 passes and 939 throws. nowSeconds equal to expiresAt
    // also throws, because the end of the window is exclusive.
    requireMetadata(nowSeconds >= manifest.issuedAt - kClockSkew && nowSeconds < manifest.expiresAt);
    requireMetadata(manifest.issuedAt < manifest.expiresAt);
    requireMetadata(manifest.expiresAt - manifest.issuedAt <= kLongestValidity);
    // A running client older than minClientBuild may not use this release.
    requireMetadata(clientBuild >= manifest.minClientBuild);

    manifest.bytes = wholeNumber(payload.value(QLatin1String("bytes")), kLargestInstaller);
    const QJsonValue version = payload.value(QLatin1String("version"));
    manifest.version = version.isString() ? version.toString() : QString();
    // Three dot-separated numbers with an optional lowercase suffix, such as "2.10.0-rc.1", and at
    // most kLongestVersion characters.
    requireMetadata(matches("\\A[0-9]+\\.[0-9]+\\.[0-9]+(?:-[a-z0-9.]+)?\\z", manifest.version)
                    && manifest.version.size() <= kLongestVersion);
    const QJsonValue file = payload.value(QLatin1String("file"));
    manifest.file = file.isString() ? file.toString() : QString();
    // The file name is tied to the sequence: sequence 42 requires "MipoQt-setup-42.exe".
    requireMetadata(manifest.file == QStringLiteral("MipoQt-setup-%1.exe").arg(manifest.sequence));
    manifest.sha256 = readSha256Hex(payload.value(QLatin1String("sha256")));
    manifest.payloadSHA256 = readSha256Hex(payload.value(QLatin1String("payloadSHA256")));
    manifest.executableSHA256 = readSha256Hex(payload.value(QLatin1String("executableSHA256")));
    return manifest;
}

// Each check is strict. An installed sequence of 5 against a release sequence of 5 throws, and so
// does a clientBuild that differs from the installed build.
void ReleaseManifest::checkReleaseIsNewer(const InstallState &installed, int clientBuild) const
{
    requireMetadata(clientBuild == installed.build);
    requireMetadata(clientBuild < build);
    requireMetadata(installed.sequence < sequence);
}

InstallState readInstallState(const QByteArray &bytes)
{
    // The size must be strictly below kInstallStateLimit. Latin-1 decoding maps each byte to one
    // character, so no byte sequence fails to decode.
    requireMetadata(!bytes.isEmpty() && bytes.size() < kInstallStateLimit && !bytes.contains('\0'));
    const QString text = QString::fromLatin1(bytes);
    bool sectionSeen = false;
    QHash<QString, QString> values;
    // CRLF and LF endings both work, and blank lines are skipped anywhere. The first non-blank
    // line must be "[Install]". A later section line has no '=' and throws, as does a duplicate
    // key. A value may itself contain '='.
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!sectionSeen) {
            requireMetadata(line == QLatin1String("[Install]"));
            sectionSeen = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        requireMetadata(equals > 0);
        const QString key = line.left(equals);
        requireMetadata(!values.contains(key));
        values.insert(key, line.mid(equals + 1));
    }
    requireMetadata(sectionSeen);
    const QSet<QString> required = {
        QStringLiteral("BusinessVersion"), QStringLiteral("PayloadSHA256"), QStringLiteral("Schema"),
        QStringLiteral("Sequence"), QStringLiteral("VersionDir"),
    };
    // Exactly these five keys; an extra one throws as surely as a missing one.
    requireMetadata(QSet<QString>(values.keyBegin(), values.keyEnd()) == required);
    requireMetadata(values.value(QStringLiteral("Schema")) == QLatin1String("mipo-qt-install/v1"));

    InstallState state;
    const QString sequence = values.value(QStringLiteral("Sequence"));
    bool ok = false;
    // Converting the number back to text must reproduce the input, so "007", "+7" and " 7" are
    // rejected even though they convert.
    state.sequence = sequence.toLongLong(&ok);
    requireMetadata(ok && state.sequence >= 1 && state.sequence <= kLargestSequence
                    && QString::number(state.sequence) == sequence);
    state.businessVersion = values.value(QStringLiteral("BusinessVersion"));
    // The build number has one to nine digits and no leading zero, so it always fits in an int.
    const QRegularExpressionMatch version =
        QRegularExpression(QStringLiteral("\\A[0-9]+\\.[0-9]+\\.[0-9]+(?:-[a-z0-9.]+)?/build([1-9][0-9]{0,8})\\z"))
            .match(state.businessVersion);
    requireMetadata(version.hasMatch());
    state.build = version.captured(1).toInt();
    state.payloadSHA256 = values.value(QStringLiteral("PayloadSHA256"));
    requireMetadata(matches("\\A[a-f0-9]{64}\\z", state.payloadSHA256));
    state.versionDir = values.value(QStringLiteral("VersionDir"));
    // VersionDir is fully determined by the other fields: sequence 12 with a hash beginning
    // "abcdef0123456789" requires "12-abcdef0123456789".
    requireMetadata(state.versionDir == sequence + QLatin1Char('-') + state.payloadSHA256.left(16));
    return state;
}

QString installBaseDirectory(const SoftwarePlatform &platform)
{
    const QString folder = platform.localDataFolder();
    requireHandoff(!folder.isEmpty());
    return resolvedRoot(platform, folder + QStringLiteral("/Programs/Ostranel/MipoQt"));
}

QString installedExecutablePath(const SoftwarePlatform &platform, const InstallState &state)
{
    return cleanLocalPath(platform, installBaseDirectory(platform) + QStringLiteral("/versions/") + state.versionDir
                                        + QLatin1Char('/') + QLatin1String(kProgramFileName));
}

InstallState readCurrentInstallState(const SoftwarePlatform &platform)
{
    const QString base = installBaseDirectory(platform);
    // inspect does not follow a final link, so a recovery entry that is itself a link still blocks
    // reading.
    requireHandoff(!platform.inspect(base + QStringLiteral("/install-recovery")).exists);
    return readInstallState(readTrustedFile(platform, base + QStringLiteral("/install-state.ini"), kInstallStateLimit));
}

bool isTrustedServiceUrl(const QUrl &base)
{
    // Only https to the release host passes, with the default port, no user info, query or
    // fragment, and a path that is empty or "/".
    const QString path = base.path();
    return base.isValid() && base.scheme() == QLatin1String("https")
        && base.host(QUrl::FullyDecoded) == releaseHost() && base.port() == -1 && base.userInfo().isEmpty()
        && !base.hasQuery() && !base.hasFragment() && (path.isEmpty() || path == QLatin1String("/"));
}

QUrl softwareEndpoint(const QUrl &base)
{
    // An empty QUrl signals an untrusted base to the callers below.
    if (!isTrustedServiceUrl(base))
        return {};
    QUrl endpoint = base;
    endpoint.setPath(QStringLiteral("/v1/software"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), kPlatformFolder + QStringLiteral("releases-v1.json"));
    endpoint.setQuery(query);
    return endpoint;
}

QUrl releaseManifestUrl(const QUrl &url)
{
    // The URL is accepted only when it equals exactly the endpoint softwareEndpoint builds from
    // the URL's own scheme and host.
    if (softwareEndpoint(withoutPathAndQuery(url)) != url)
        return {};
    return withPathItem(url, kPlatformFolder + QStringLiteral("releases-v1.json"));
}

QUrl installerUrl(const QUrl &checkUrl, const ReleaseManifest &manifest)
{
    // checkUrl must be the release document address for its origin, and the file must match the
    // sequence again. The result keeps the "/v1/software" path and points the path item at, for
    // example, "app/qt/windows-x64/MipoQt-setup-42.exe".
    if (releaseManifestUrl(softwareEndpoint(withoutPathAndQuery(checkUrl))) != checkUrl
        || manifest.file != QStringLiteral("MipoQt-setup-%1.exe").arg(manifest.sequence))
        return {};
    return withPathItem(checkUrl, kPlatformFolder + manifest.file);
}

} // namespace PetSoftware
