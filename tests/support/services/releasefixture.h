#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

// Builds signed content releases for tests: the payload of modules and files, the release document
// signed with the test Ed25519 key, and the assets the release service hands out by digest.
//
//     ReleaseFixture release(3);
//     release.module("K7").file("manifest.json", bytes).module("cozy-room", "room.scene").file("scene.json", scene);
//     service.offer(release);
class ReleaseFixture
{
public:
    explicit ReleaseFixture(qint64 sequence, int minClientBuild = 11);

    // Starts a module; the files added next belong to it.
    ReleaseFixture &module(const QString &id, const QString &kind = QStringLiteral("pet.actions"), int schemaVersion = 1);
    ReleaseFixture &file(const QString &name, const QByteArray &bytes);

    qint64 sequence() const { return m_sequence; }
    QJsonObject payload() const;
    // The compact payload signed with the test key, as the service publishes it.
    QByteArray document() const;
    // Every file's bytes by lower-case hex SHA-256.
    QHash<QString, QByteArray> assets() const { return m_assets; }

    // The test key's raw 32-byte public key.
    static QByteArray publicKey();
    static QByteArray sign(const QByteArray &message);
    static QByteArray signedDocument(const QByteArray &payload);
    static QByteArray signedDocument(const QJsonObject &payload);
    // {"payload": base64, "signature": base64}, compact.
    static QByteArray envelope(const QByteArray &payload, const QByteArray &signature);

private:
    struct Module
    {
        QString id;
        QString kind;
        int schemaVersion;
        QJsonArray files;
    };

    qint64 m_sequence;
    int m_minClientBuild;
    QList<Module> m_modules;
    QHash<QString, QByteArray> m_assets;
};
