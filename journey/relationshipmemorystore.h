#pragma once

#include "journey/growthtypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <memory>

class StateStore;
namespace StateFile {
enum class Status;
}

namespace mipo::growth {

// The private memory of one pet: its most recent shared moments, the desktop-invitation switch and
// the personality derived from the moments. Kept in "<journey dir>/private-memory/<scope hash>.json",
// on this device only. Never throws; failures show in usable() and error().
class RelationshipMemoryStore
{
public:
    static constexpr int kMaximumRecords = 32;
    static constexpr qint64 kMaximumFileBytes = 32768;

    RelationshipMemoryStore(const QString &journeyDirectory, const Scope &scope);
    ~RelationshipMemoryStore();

    bool usable() const { return m_usable; }
    QString error() const { return m_error; }

    // Keeps one moment of a credited interaction; soothe and tease keep nothing.
    bool addRecord(const QString &id, int interactionKind, qint64 at);
    // No records and desktop invitations off, written at once.
    bool forgetAll();
    bool deleteRecord(const QString &id);
    bool setDesktopInvitations(bool enabled);

    QVariantMap snapshot() const;
    // "quiet", "playful", "warm" or "balanced".
    QString personality() const;

private:
    struct Counts
    {
        int warmth = 0;
        int playfulness = 0;
        int calmness = 0;
    };

    // Sets the error text of a failed bounded read; false for every failure.
    bool readSucceeded(StateFile::Status status);
    bool write(const QJsonObject &document);
    bool validate(const QJsonObject &document) const;
    static QString memoryKindName(int interactionKind);
    static QString memoryText(const QString &kind);
    Counts counts() const;
    static QString personalityFor(const Counts &counts);
    QJsonObject defaultDocument() const;

    std::unique_ptr<StateStore> m_file; // set once the folder is usable
    QString m_error;
    Scope m_scope;
    QJsonObject m_document;
    bool m_usable = false;
};

} // namespace mipo::growth
