/*
 * Fills a software release payload with a fixed product, platform and channel, a version and
 * installer file name taken from the sequence, and a validity window from one hour before now to
 * one day after. The installer's size and digest come from its bytes, while the payload and
 * executable digests hash short strings built from the sequence. document() signs payload as it
 * stands when called, so a test's edits to payload show in it. installState() writes the install
 * record from payload's current fields.
 */
#include "softwarereleasefixture.h"

#include "releasefixture.h"

#include "buildsettings.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>

SoftwareReleaseFixture::SoftwareReleaseFixture(qint64 sequence, int build, const QByteArray &installer,
                                               qint64 nowSeconds)
{
    // Zero for nowSeconds means the current clock; a fixed value pins issuedAt and expiresAt.
    const qint64 now = nowSeconds ? nowSeconds : QDateTime::currentSecsSinceEpoch();
    payload = QJsonObject {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), QStringLiteral("pet-mipo")},
        {QStringLiteral("platform"), QStringLiteral("windows-x64")},
        {QStringLiteral("channel"), QStringLiteral("qt-stable-v1")},
        {QStringLiteral("installerID"), QString::fromLatin1(MipoBuild::installerId)},
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("build"), build},
        {QStringLiteral("minClientBuild"), 1},
        {QStringLiteral("version"), QStringLiteral("0.9.%1").arg(sequence)},
        {QStringLiteral("issuedAt"), now - 3600},
        {QStringLiteral("expiresAt"), now + 86400},
        {QStringLiteral("file"), QStringLiteral("MipoQt-setup-%1.exe").arg(sequence)},
        {QStringLiteral("bytes"), qint64(installer.size())},
        {QStringLiteral("sha256"), sha256Hex(installer)},
        {QStringLiteral("payloadSHA256"), sha256Hex("payload " + QByteArray::number(sequence))},
        {QStringLiteral("executableSHA256"), sha256Hex("program " + QByteArray::number(sequence))},
    };
}

QByteArray SoftwareReleaseFixture::document() const
{
    return ReleaseFixture::signedDocument(payload);
}

QByteArray SoftwareReleaseFixture::installState() const
{
    // toInteger reads the sequence as a 64-bit value, matching the qint64 it was stored from.
    return installState(payload.value(QLatin1String("sequence")).toInteger(),
                        payload.value(QLatin1String("version")).toString(),
                        payload.value(QLatin1String("build")).toInt(),
                        payload.value(QLatin1String("payloadSHA256")).toString());
}

QByteArray SoftwareReleaseFixture::installState(qint64 sequence, const QString &version, int build,
                                                const QString &payloadSHA256)
{
    // Example: sequence 8, version "0.9.8" and build 39 give "Sequence=8" and
    // "BusinessVersion=0.9.8/build39".
    return QStringLiteral("[Install]\nSchema=mipo-qt-install/v1\nSequence=%1\nBusinessVersion=%2/build%3\n"
                          "PayloadSHA256=%4\nVersionDir=%5\n")
        .arg(sequence)
        .arg(version)
        .arg(build)
        .arg(payloadSHA256, versionDir(sequence, payloadSHA256))
        .toLatin1();
}

QString SoftwareReleaseFixture::versionDir(qint64 sequence, const QString &payloadSHA256)
{
    // Example: sequence 8 and a digest beginning "abcdef0123456789" give "8-abcdef0123456789";
    // left() takes a shorter digest whole.
    return QString::number(sequence) + QLatin1Char('-') + payloadSHA256.left(16);
}

QString SoftwareReleaseFixture::sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
