/*
 * Helpers that let the journey tests build, read and write a CompanionJourney's on-disk state
 * without going through the engine. FakeClocks feeds the engine hand-stepped uptime and wall
 * readings, and testScope with the path helpers locates the journey and private-memory files for a
 * scope. journeyDocument and memoryDocument produce valid documents that tests edit and write with
 * compact and writeBytes before constructing an engine. touch and completeActivity each drive one
 * interaction through makeInteraction and recordInteraction; completeActivity first asks for a
 * ticket.
 */
#pragma once

#include "journey/companionjourney.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace journeytest {

using namespace mipo::growth;

// Both clocks step together unless a test moves one alone.
struct FakeClocks
{
    // Both fields are in seconds, since advance adds its argument to each; tests may also assign
    // either field directly to move one clock alone.
    qint64 monotonic = 5000;
    qint64 wall = 1700000000;

    // The lambdas read the fields through this, so an engine sees later changes at once and the
    // FakeClocks must outlive any engine given these clocks.
    Clocks clocks()
    {
        return Clocks{[this] { return monotonic; }, [this] { return wall; }};
    }
    void advance(qint64 seconds)
    {
        monotonic += seconds;
        wall += seconds;
    }
};

inline Scope testScope()
{
    return Scope{QStringLiteral("local-profile"), QString(), QStringLiteral("pet-1")};
}

// The name is the hex SHA-256 of the compact JSON array of profile, owner and pet ids, so it is 64
// characters and a given scope always maps to the same file.
inline QString fileBaseName(const Scope &scope)
{
    const QByteArray text = QJsonDocument(QJsonArray{scope.profileId, scope.ownerId, scope.petId})
                                .toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

inline QString journeyPath(const QString &dir, const Scope &scope = testScope())
{
    return QDir(dir).filePath(fileBaseName(scope) + QStringLiteral(".json"));
}

inline QString memoryPath(const QString &dir, const Scope &scope = testScope())
{
    // The record store sits one directory below the journey file, which is why writeBytes creates
    // missing parent directories.
    return QDir(dir).filePath(QStringLiteral("private-memory/") + fileBaseName(scope) + QStringLiteral(".json"));
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QJsonObject readObject(const QString &path)
{
    // Invalid JSON or a document that is not an object yields an empty object.
    return QJsonDocument::fromJson(readBytes(path)).object();
}

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A valid journey document for the scope with some fields replaced.
inline QJsonObject journeyDocument(const QJsonObject &overrides = {}, const Scope &scope = testScope())
{
    QJsonObject document = CompanionJourney::defaultDocument();
    document.insert(QStringLiteral("scope"), CompanionJourney::scopeArray(scope));
    // Overrides are applied after scope is set, so an override of any key, scope included, wins.
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it)
        document.insert(it.key(), it.value());
    return document;
}

inline QJsonObject memoryRecord(const QString &id, const QString &kind, qint64 at)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("kind"), kind}, {QStringLiteral("at"), at}};
}

// A memory document holding records of the given kinds, ids made from their index.
inline QJsonObject memoryDocument(const QStringList &kinds, const Scope &scope = testScope())
{
    QJsonArray records;
    for (int i = 0; i < kinds.size(); ++i)
        records.append(memoryRecord(QStringLiteral("00000000-0000-4000-8000-%1").arg(i + 1, 12, 10, QLatin1Char('0')),
                                    kinds.at(i), 1700000000 + i));
    return QJsonObject{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("rules"), 1},
        {QStringLiteral("scope"), CompanionJourney::scopeArray(scope)},
        {QStringLiteral("desktopInvitations"), false},
        {QStringLiteral("records"), records},
    };
}

inline InteractionOutcome touch(CompanionJourney &journey)
{
    return journey.recordInteraction(journey.makeInteraction(TouchKind, QString()));
}

// A ticketed activity that starts and completes at once; an empty outcome error when no ticket came.
inline InteractionOutcome completeActivity(CompanionJourney &journey, int kind, const QString &eventId)
{
    const QString ticket = journey.issueTicket(kind, eventId);
    if (ticket.isEmpty()) {
        InteractionOutcome refused;
        refused.error = QStringLiteral("no ticket");
        return refused;
    }
    return journey.recordInteraction(journey.makeInteraction(kind, ticket));
}

} // namespace journeytest
