#pragma once

#include "journey/growthtypes.h"
#include "storage/jsonbounds.h"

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
    // The largest store holds 137 values: the top-level object with its five members, the scope's three
    // ids and 32 records of three members. Nothing lies deeper than a record's members (3), and its
    // longest texts are the scope's ids of at most 512 characters. Its reading walks the bytes against
    // the next powers of two before it builds a tree.
    static constexpr JsonBounds kBounds{.size = kMaximumFileBytes, .depth = 4, .values = 256, .stringLength = 512};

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
