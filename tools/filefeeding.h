#pragma once

#include "storage/jsonbounds.h"
#include "storage/statestore.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <memory>

class FeedingBackend;

// The receipts of files fed to the pet for one profile, owner and pet ("<tools file>.feeding"), and
// the way back through the platform backend. Every change on the computer is the backend's; every
// step is saved to the receipts file before and after it acts. Lives on the GUI thread.
class FileFeeding : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxFileBytes = 4194304;
    static constexpr int maxRecords = 500;
    static constexpr qsizetype maxRecordBytes = 131072;
    // A receipts file holds at most 12,506 values this format names (five members, 500 receipts of six
    // with a snapshot of two and 16 native entries), none deeper than 4. Keys a receipt carries along
    // and the backend's own data get about four times the values and twice the depth; no string can
    // be longer than the receipt that holds it.
    static constexpr JsonBounds receiptsBounds{.size = maxFileBytes, .depth = 8, .values = 65536, .stringLength = maxRecordBytes};

    FileFeeding(const QString &path, const QString &profileId, const QString &ownerId, const QString &petId,
                std::shared_ptr<FeedingBackend> backend, QObject *parent = nullptr);
    ~FileFeeding() override;

    QString message() const { return m_message; }
    bool healthy() const { return m_healthy; }
    QString sessionId() const { return m_sessionId; }

    // Puts the item of that receipt back; true only when the backend restored it and the receipts say so.
    bool restore(const QString &id);
    // The receipts for the panel; nothing once the session is no longer valid, restored ones left out.
    QVariantList receiptsForQml() const;
    // Called by the tools when their session ends: a running restore learns it through stillCurrent.
    void invalidateSession();
    void clearPending();

    // True when the path and every folder above it are free of links.
    static bool checkPath(const QString &path);

signals:
    void changed();

private:
    void load();
    bool save(const QVariantList &newRecords);
    void fail(const QString &text);
    static bool parseRecord(const QVariantMap &record);
    static QByteArray compactJson(const QVariantMap &map);

    QString m_path;
    QString m_profileId;
    QString m_ownerId;
    QString m_petId;
    QString m_sessionId;
    QString m_message;
    QVariantMap m_pending;
    QVariantList m_records;
    QElapsedTimer m_pendingTimer;
    std::shared_ptr<FeedingBackend> m_backend;
    StateStore m_store;
    bool m_healthy = true;
    bool m_busy = false;
    bool m_sessionValid = true;
};
