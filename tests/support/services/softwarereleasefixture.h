#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

// Builds signed software releases for tests, with the test key of ReleaseFixture: the payload's 16
// fields, the release document as the service publishes it, and the matching install record.
//
//     SoftwareReleaseFixture release(8, 39, installerBytes);
//     release.payload["version"] = "0.9.0-beta.1";
//     service.offerSoftware(release.document(), installerBytes);
struct SoftwareReleaseFixture
{
    SoftwareReleaseFixture(qint64 sequence, int build, const QByteArray &installer, qint64 nowSeconds = 0);

    QJsonObject payload;

    QByteArray document() const;
    QString file() const { return payload.value(QLatin1String("file")).toString(); }

    // install-state.ini as the installer of this release writes it.
    QByteArray installState() const;
    static QByteArray installState(qint64 sequence, const QString &version, int build, const QString &payloadSHA256);
    // "<sequence>-<first 16 digits of the payload digest>".
    static QString versionDir(qint64 sequence, const QString &payloadSHA256);
    static QString sha256Hex(const QByteArray &bytes);
};
