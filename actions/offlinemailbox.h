#pragma once

#include "storage/clock.h"
#include "storage/jsonbounds.h"
#include "storage/keyedrowsmodel.h"
#include "social/visitsource.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

// A local, network-free inbox that lets a signed-out user try a friend's message visit: a demo
// message from "演示好友" is kept in a file of the current profile and brought to the desktop as a
// local visit (the source of local visits); what became of the visit is recorded on the message.
// Nothing is ever sent. GUI thread only.
class OfflineMailbox : public VisitSource
{
    Q_OBJECT
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    // The messages again, as a model whose rows change one at a time; keyed by "id".
    Q_PROPERTY(KeyedRowsModel *messageModel READ messageModel CONSTANT)

public:
    enum class MessageRole { Body = KeyedRowsModel::FirstRole, DisplayedAt, ReadAt, Reply };
    Q_ENUM(MessageRole)

    static constexpr qint64 MaxFileBytes = 1048576;
    static constexpr int MaxMessages = 100;
    static constexpr int MaxTextLength = 1000;
    // The file holds at most 1,104 values (three members and 100 messages of ten), none deeper than a
    // message's member, and no string longer than a body or reply.
    static constexpr JsonBounds FileBounds{.size = MaxFileBytes, .depth = 3, .values = 2048, .stringLength = MaxTextLength};

    // Message times are the clock's wall time.
    OfflineMailbox(const QString &directory, const QString &profileId, QObject *parent = nullptr, Clock clock = {});
    ~OfflineMailbox() override;

    QVariantList messages() const;
    KeyedRowsModel *messageModel() const;
    QString status() const;
    bool available() const;
    QString filePath() const;

    Q_INVOKABLE bool receive(const QString &text);
    Q_INVOKABLE void markRead(const QString &id);
    Q_INVOKABLE bool reply(const QString &id, const QString &text);
    Q_INVOKABLE bool clear();

    void setAvailable(bool available);
    void recordVisitReceipt(const QString &eventId, const QString &kind);

    // A demo visit runs until the scene ends it or the inbox dismisses it.
    bool canContinue(const Visit &visit) const override;
    void report(const Visit &visit, Visit::Outcome outcome) override;

    // The message rules a list must meet to be read or saved.
    static bool validateMessages(const QJsonArray &messages);

signals:
    void changed();
    void desktopEvent(const QVariantMap &event);
    void dismissLocalVisit(const QString &eventId);

private:
    void load();
    bool save(const QVariantList &messages);
    int indexOf(const QString &id) const;
    void setStatus(const QString &status);

    class Private;
    std::unique_ptr<Private> d;
};
