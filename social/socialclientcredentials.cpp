/*
 * Restores and saves the signed-in session and a queue of sessions awaiting revocation, held as
 * one JSON record in a credential store. restoreCredentials loads the store on a worker thread and
 * finishCredentialRestore validates the result on the owner's thread, adopting it only if the
 * session and generation seen at the start still match. saveCredentials writes only after a
 * successful restore, and any failure clears credentialsLoaded so later saves are refused until
 * the next restore. flushRevocations then sends the queued tokens to the logout endpoint one by
 * one.
 */
#include "social/socialclientstate.h"

#include "social/credentialerror.h"
#include "social/credentialstore.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QThread>

namespace PetSocial {

namespace {

// At most this many sessions wait in the revocation queue; a stored record with more is rejected
// as corrupt.
constexpr qsizetype kMaxRevocations = 8;
const QString kLogoutIncomplete = QStringLiteral("；退出尚未完成，原登录凭据仍保留");

// Maps store error codes to the names credentialErrorText turns into status; other codes count as
// unavailable.
QString codeName(const CredentialError &error)
{
    switch (error.code) {
    case CredentialError::InteractionRequired:
        return QStringLiteral("interaction-required");
    case CredentialError::AccessDenied:
        return QStringLiteral("access-denied");
    case CredentialError::Corrupt:
        return QStringLiteral("corrupt");
    case CredentialError::Unreadable:
        return QStringLiteral("unreadable");
    default:
        return QStringLiteral("unavailable");
    }
}

} // namespace

bool SocialClient::State::readSessionRecord(const QJsonValue &record)
{
    const QJsonObject session = record.toObject();
    // A session record needs version 1, a string token of session form, a safe-integer expiry and
    // a profile that normalizeProfile accepts.
    return record.isObject() && session.value(u"version") == QJsonValue(1)
        && isSessionToken(session.value(u"token").toString()) && session.value(u"token").isString()
        && isSafeInteger(session.value(u"expiresAt")) && session.value(u"profile").isObject()
        && normalizeProfile(session.value(u"profile").toObject());
}

QJsonArray SocialClient::State::revocations() const
{
    return credentials.value(u"revocations").toArray();
}

void SocialClient::State::restoreCredentials()
{
    // A second restore is not started while one is running.
    if (shuttingDown || !configured || !store || restoringCredentials)
        return;
    restoringCredentials = true;
    // Not loaded until the finish says so: a restore that ends in an error or a conflict must
    // leave saving refused, also while a session is signed in.
    credentialsLoaded = false;
    credentialError.clear();
    status = QStringLiteral("正在后台恢复本机登录，离线桌宠可正常使用");
    emitChanged();

    // The generation and token at the start let the finish notice a sign-in, sign-out or account
    // change made meanwhile.
    const QString rememberedGeneration = generation;
    const QString rememberedToken = token();
    // The result is shared between the thread and the finish handler, so it lives until both are
    // done with it.
    auto read = std::make_shared<CredentialReadResult>();
    // Only the store's load runs off the owner's thread; every error, unknown exceptions included,
    // becomes a code name.
    QThread *thread = QThread::create([store = store, read] {
        try {
            read->bytes = store->load();
        } catch (const CredentialError &error) {
            read->error = codeName(error);
        } catch (...) {
            read->error = QStringLiteral("unavailable");
        }
    });
    restoreThread = thread;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // owner is the context object, so the finish handler runs on owner's thread rather than the
    // worker's.
    QObject::connect(thread, &QThread::finished, owner, [this, read, rememberedGeneration, rememberedToken] {
        finishCredentialRestore(*read, rememberedGeneration, rememberedToken);
    });
    thread->start();
}

void SocialClient::State::finishCredentialRestore(const CredentialReadResult &read,
                                                  const QString &rememberedGeneration,
                                                  const QString &rememberedToken)
{
    // During shutdown the result is dropped and restoringCredentials stays set.
    if (shuttingDown)
        return;
    restoringCredentials = false;

    if (!read.error.isEmpty()) {
        credentialError = read.error;
        // A read error keeps the previous credentials and leaves saving refused.
        status = credentialErrorText(credentialError) + (logoutPending ? kLogoutIncomplete : QString());
        emitChanged();
        return;
    }

    QJsonObject record;
    bool valid = true;
    // Empty bytes stand for no record yet: a default with no active session and no revocations,
    // the same state saveCredentials stores as empty bytes.
    if (read.bytes.isEmpty()) {
        record = QJsonObject{{QStringLiteral("version"), 1},
                             {QStringLiteral("active"), QJsonValue::Null},
                             {QStringLiteral("revocations"), QJsonArray()}};
    } else {
        const bool parsed = tryParseStrictJsonObject(read.bytes, &record, credentialRecordBounds);
        const QJsonValue queue = record.value(u"revocations");
        const QJsonValue stored = record.value(u"active");
        // Every queued revocation must be a valid session record too; one bad entry rejects the
        // whole record.
        valid = parsed && record.value(u"version") == QJsonValue(1) && queue.isArray()
            && queue.toArray().size() <= kMaxRevocations && (stored.isNull() || readSessionRecord(stored));
        for (const QJsonValue &entry : queue.toArray())
            valid = valid && readSessionRecord(entry);
    }
    if (!valid) {
        credentialError = QStringLiteral("corrupt");
        status = credentialErrorText(credentialError);
        emitChanged();
        return;
    }

    const bool sameGeneration = rememberedGeneration == generation;
    // The generation moved on during the restore with no logout pending, so nothing is adopted and
    // saving stays refused.
    if (!sameGeneration && !logoutPending) {
        credentialError = QStringLiteral("cancelled");
        status = QStringLiteral("登录恢复已取消，原凭据已保留；离线桌宠可正常使用");
        emitChanged();
        return;
    }
    const QJsonObject storedActive = record.value(u"active").toObject();
    // If a session was signed in when the restore began, the store must still hold that same token
    // in the same generation; otherwise it is not overwritten.
    if (!rememberedToken.isEmpty()
        && (!sameGeneration || storedActive.value(u"token").toString() != rememberedToken)) {
        credentialError = QStringLiteral("changed");
        status = QStringLiteral("本机登录记录已变化，已暂停覆盖；请退出并重新打开应用");
        emitChanged();
        return;
    }

    credentials = record;
    credentialsLoaded = true;

    // A logout requested during the restore moves the stored active session into the revocation
    // queue before saving.
    if (logoutPending) {
        if (!storedActive.isEmpty()) {
            QJsonArray queue = revocations();
            // A full queue cannot take one more, so the logout stays incomplete and saving is
            // refused.
            if (queue.size() >= kMaxRevocations) {
                credentialsLoaded = false;
                credentialError = QStringLiteral("revocations-full");
                status = QStringLiteral("退出尚未完成，原凭据已保留；待撤销会话已满，请联系支持");
                emitChanged();
                return;
            }
            queue.append(storedActive);
            credentials.insert(QStringLiteral("revocations"), queue);
            if (!saveCredentials()) {
                status += kLogoutIncomplete;
                emitChanged();
                return;
            }
        }
        logoutPending = false;
        status = QStringLiteral("已退出本机，联网后同步撤销此设备会话");
    } else if (rememberedToken.isEmpty()) {
        // Signed out at the start and same generation: the stored active session is adopted as the
        // current sign-in.
        if (sameGeneration && !storedActive.isEmpty()) {
            adoptSession(storedActive);
            emitChanged();
            flushRevocations();
            return;
        }
        status = QStringLiteral("未登录，离线桌宠可正常使用");
    } else {
        status = QStringLiteral("已恢复访问本机登录凭据");
    }
    emitChanged();
    flushRevocations();
}

bool SocialClient::State::saveCredentials()
{
    if (credentialsLoaded && !restoringCredentials && store) {
        QJsonObject record = credentials;
        record.insert(QStringLiteral("active"), signedIn() ? QJsonValue(active) : QJsonValue(QJsonValue::Null));
        try {
            // Signed out with nothing to revoke stores empty bytes, which finishCredentialRestore
            // reads back as the empty default.
            if (!signedIn() && record.value(u"revocations").toArray().isEmpty())
                store->save({});
            else
                store->save(QJsonDocument(record).toJson(QJsonDocument::Compact));
            credentials = record;
            return true;
        } catch (const CredentialError &error) {
            credentialError = codeName(error);
        } catch (...) {
            credentialError = QStringLiteral("unavailable");
        }
        // Falls through to the status below, which is also what a call before a successful restore
        // gets.
        credentialsLoaded = false;
    }
    status = credentialErrorText(credentialError);
    emitChanged();
    return false;
}

void SocialClient::State::flushRevocations()
{
    const QJsonArray queue = revocations();
    // One logout request at a time, and only once credentials are loaded, so the queue being sent
    // matches the one stored.
    if (revocationInFlight || !configured || !credentialsLoaded || restoringCredentials || queue.isEmpty())
        return;
    revocationInFlight = true;
    const QString sent = queue.first().toObject().value(u"token").toString();
    // Each queued session revokes itself: its own token authenticates the logout call.
    request(QStringLiteral("/v1/logout"), QJsonObject(), true, sent,
            [this, sent](const Result &result) {
                revocationInFlight = false;
                // Network or service errors keep the entry for a later flush; 401 means the token
                // is already invalid, so it is removed as on success.
                if (!result.error.isEmpty() && result.httpStatus != 401)
                    return;
                QJsonArray kept;
                for (const QJsonValue &entry : revocations()) {
                    if (entry.toObject().value(u"token").toString() != sent)
                        kept.append(entry);
                }
                credentials.insert(QStringLiteral("revocations"), kept);
                saveCredentials();
                // Goes on with the next entry, stopping when the queue is empty or a failed save
                // has cleared credentialsLoaded.
                flushRevocations();
            },
            requestTimeout(), true, Body::Unused);
}

} // namespace PetSocial
