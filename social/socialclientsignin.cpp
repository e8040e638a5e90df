/*
 * Handles email-code sign-in, sign-out and account deletion on top of request. requestCode
 * validates the address and stores the service's challenge, and verifyCode sends the six-digit
 * code for that challenge. On success it saves the returned session record before adopting it.
 * authBusy allows one auth exchange at a time. A verified session arriving after the user has
 * moved on is never adopted: it is queued for revocation or revoked at once. logout moves the
 * active record into the stored revocation queue, capped at 8 entries, and changes nothing unless
 * that queue is saved.
 */
#include "social/socialclientstate.h"

#include "storage/identity.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"

#include <QtCore/QRegularExpression>

namespace PetSocial {

namespace {

// Product name sent with both auth requests, followed by the two status texts shown after signing
// out.
const QString kProduct = QStringLiteral("pet-mipo");
const QString kSignedOut = QStringLiteral("未登录，离线桌宠可正常使用");
const QString kSignedOutQueued = QStringLiteral("已退出本机，联网后同步撤销此设备会话");

} // namespace

void SocialClient::State::requestCode(const QString &email, const QString &invite)
{
    if (signedIn()) {
        setStatusFromError(QStringLiteral("sign_out_first"));
        return;
    }
    if (authBusy)
        return;
    static const QRegularExpression address(QStringLiteral("\\A[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"));
    if (email.size() > 254 || !address.match(email).hasMatch() || invite.size() > 256) {
        setStatusFromError(QStringLiteral("email"));
        return;
    }
    if (shuttingDown || restoringCredentials)
        return;
    // A stored record that failed to load for any reason other than being unreadable blocks a new
    // sign-in, so it is never overwritten.
    if (!credentialsLoaded && !mayReplaceCredentials()) {
        status = credentialErrorText(credentialError);
        emitChanged();
        return;
    }
    const QString normalized = email.trimmed().toLower();
    // The invite requirement learned for one address is kept only while the same address is used
    // again.
    if (normalized != pendingEmail)
        registrationInviteRequired = false;
    pendingEmail = normalized;
    authBusy = true;
    emailChallenge = {};
    status = QStringLiteral("正在发送验证码…");
    emitChanged();

    const QJsonObject body{{QStringLiteral("deviceID"), deviceId},
                           {QStringLiteral("email"), normalized},
                           {QStringLiteral("invite"), invite},
                           {QStringLiteral("product"), kProduct}};
    // Not marked survive, so a session reset aborts this request and the handler is not called.
    request(QStringLiteral("/v1/auth/request"), body, true, QString(),
            [this](const Result &result) {
                authBusy = false;
                if (result.error.isEmpty()) {
                    registrationInviteRequired = false;
                    const QJsonObject &reply = result.body;
                    // The challenge is kept only if the reply has version 1, a lowercase UUID
                    // challenge id and safe-integer expiry and retry values.
                    if (reply.value(u"version") == QJsonValue(1) && isLowerUuid(reply.value(u"challengeID"))
                        && isSafeInteger(reply.value(u"expiresAt")) && isSafeInteger(reply.value(u"retryAfter"))) {
                        emailChallenge = reply;
                        status = QStringLiteral("验证码已发送，请在10分钟内填写");
                    } else {
                        status = errorText(QStringLiteral("protocol"));
                    }
                } else {
                    // Remembered so the sign-in form can ask for an invite on the next attempt.
                    if (result.error == QLatin1String("registration_closed"))
                        registrationInviteRequired = true;
                    status = errorText(result.error);
                }
                emitChanged();
            },
            requestTimeout(), false);
}

void SocialClient::State::resetEmailChallenge()
{
    if (authBusy || signedIn())
        return;
    emailChallenge = {};
    registrationInviteRequired = false;
    pendingEmail.clear();
    status = QStringLiteral("输入邮箱获取验证码");
    emitChanged();
}

void SocialClient::State::revokeAtOnce(const QString &bearer, bool survive)
{
    // Fire and forget: the reply is ignored and may be empty, and a failed revocation is not
    // retried or queued.
    request(QStringLiteral("/v1/logout"), QJsonObject(), true, bearer, [](const Result &) {}, requestTimeout(),
            survive, Body::Unused);
}

void SocialClient::State::verifyCode(const QString &code)
{
    if (signedIn()) {
        setStatusFromError(QStringLiteral("sign_out_first"));
        return;
    }
    if (authBusy || shuttingDown || restoringCredentials)
        return;
    if (!credentialsLoaded && !mayReplaceCredentials()) {
        status = credentialErrorText(credentialError);
        emitChanged();
        return;
    }
    // The code must be exactly six ASCII digits and the stored challenge must not have expired by
    // the local wall clock.
    static const QRegularExpression sixDigits(QStringLiteral("\\A[0-9]{6}\\z"));
    if (!sixDigits.match(code).hasMatch() || emailChallenge.isEmpty()
        || !(emailChallenge.value(u"expiresAt").toDouble() > double(wallNow()))) {
        setStatusFromError(QStringLiteral("invalid_code"));
        return;
    }
    authBusy = true;
    status = QStringLiteral("正在验证邮箱…");
    emitChanged();
    // Marked survive below, so the answer arrives even if the session changes meanwhile, and this
    // generation tells the two cases apart.
    const QString sentGeneration = generation;

    const QJsonObject body{{QStringLiteral("challengeID"), emailChallenge.value(u"challengeID")},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("deviceID"), deviceId},
                           {QStringLiteral("deviceName"), QStringLiteral("Windows Qt")},
                           {QStringLiteral("product"), kProduct}};
    request(QStringLiteral("/v1/auth/verify"), body, true, QString(),
            [this, sentGeneration](const Result &result) {
                // authBusy is left alone on this path because the reset that changed the
                // generation has already cleared it.
                if (sentGeneration != generation) {
                    // The user moved on while the code was checked: the new session is never used.
                    if (!result.error.isEmpty() || !readSessionRecord(result.body))
                        return;
                    const QString late = result.body.value(u"token").toString();
                    QJsonArray queue = revocations();
                    // If the queue is full or the stored credentials cannot be written now, the
                    // late token is revoked straight away and the request survives any further
                    // resets.
                    if (queue.size() >= 8 || !credentialsLoaded || restoringCredentials) {
                        revokeAtOnce(late, true);
                        return;
                    }
                    // The whole record is queued so flushRevocations later has its token.
                    queue.append(result.body);
                    credentials.insert(QStringLiteral("revocations"), queue);
                    if (saveCredentials())
                        flushRevocations();
                    else
                        revokeAtOnce(late, true);
                    return;
                }
                authBusy = false;
                if (!result.error.isEmpty()) {
                    setStatusFromError(result.error);
                    return;
                }
                // A session that has already expired by the local clock is treated as a protocol
                // error.
                if (!readSessionRecord(result.body)
                    || !(result.body.value(u"expiresAt").toDouble() > double(wallNow()))) {
                    setStatusFromError(QStringLiteral("protocol"));
                    return;
                }
                // A record no key here can open gives way to the new session; the store keeps it aside.
                const bool replacing = !credentialsLoaded && mayReplaceCredentials() && !restoringCredentials;
                if (replacing) {
                    // A fresh empty vault, version 1 with no active session, takes the place of
                    // the unreadable one.
                    credentials = QJsonObject{{QStringLiteral("version"), 1},
                                              {QStringLiteral("active"), QJsonValue::Null},
                                              {QStringLiteral("revocations"), QJsonArray()}};
                    credentialsLoaded = true;
                }
                active = result.body;
                // If the session cannot be stored, it is revoked on the service rather than left
                // open with no local copy.
                if (!saveCredentials()) {
                    active = {};
                    revokeAtOnce(result.body.value(u"token").toString(), false);
                    return;
                }
                if (replacing) {
                    credentialError.clear();
                    // The sign-out asked for meant the unreadable session, which nothing can revoke now.
                    logoutPending = false;
                }
                // adoptSession does not set the status, so the success text is set afterwards.
                adoptSession(result.body);
                status = QStringLiteral("登录成功");
                emitChanged();
            },
            requestTimeout(), true);
}

void SocialClient::State::logout()
{
    if (shuttingDown)
        return;
    if (!signedIn()) {
        // The sign-out is remembered while the stored session is unknown or still being restored,
        // so it can be completed once it is readable.
        if (restoringCredentials || !credentialsLoaded)
            logoutPending = true;
        resetSession();
        if (restoringCredentials)
            status = QStringLiteral("已返回游客；正在完成原本机登录的退出，不会恢复旧账号");
        else if (credentialsLoaded)
            status = kSignedOut;
        else
            status = credentialErrorText(credentialError) + QStringLiteral("；退出尚未完成，原登录凭据仍保留");
        emit owner->ownerChanged(ownerId(), petId());
        emitChanged();
        return;
    }
    QJsonArray queue = revocations();
    // With 8 sessions already waiting for revocation, signing out is refused until some are sent.
    if (queue.size() >= 8) {
        status = QStringLiteral("请联网同步设备退出后再切换账号");
        emitChanged();
        return;
    }
    // Copies allow a full rollback: if saving fails, the session stays signed in and the status is
    // unchanged.
    const QJsonObject keptActive = active;
    const QJsonObject keptCredentials = credentials;
    queue.append(active);
    credentials.insert(QStringLiteral("revocations"), queue);
    active = {};
    if (!saveCredentials()) {
        active = keptActive;
        credentials = keptCredentials;
        return;
    }
    // The session is cleared only after the revocation has been saved, then revocation is tried at
    // once.
    resetSession();
    status = kSignedOutQueued;
    emit owner->ownerChanged(ownerId(), petId());
    emitChanged();
    flushRevocations();
}

void SocialClient::State::deleteAccount(const QString &confirmation)
{
    // Only the exact, case-sensitive text "DELETE" is accepted.
    if (confirmation != QLatin1String("DELETE")) {
        setStatusFromError(QStringLiteral("invalid_input"));
        return;
    }
    if (!configured || !signedIn() || shuttingDown || authBusy || accountMutation || restoringCredentials)
        return;
    beginAccountMutation(QStringLiteral("account-deletion"));
    status = QStringLiteral("正在删除账号…");
    emitChanged();

    request(QStringLiteral("/v1/account/delete"), QJsonObject{{QStringLiteral("confirmation"), QStringLiteral("DELETE")}},
            true, token(),
            [this](const Result &result) {
                // Cleared on any answer; an answer without "ok": true counts as a protocol error
                // and keeps the account signed in.
                accountMutation = false;
                if (!result.error.isEmpty()) {
                    setStatusFromError(result.error);
                    return;
                }
                if (result.body.value(u"ok") != QJsonValue(true)) {
                    setStatusFromError(QStringLiteral("protocol"));
                    return;
                }
                // Once the service confirms the deletion, the local session ends even if removing
                // the cache or saving the credentials fails; the status text says which happened.
                const bool cacheRemoved = removeAccountCache();
                active = {};
                const bool saved = saveCredentials();
                resetSession();
                status = cacheRemoved && saved
                    ? QStringLiteral("服务端已删除账号、好友关系和消息，已返回游客模式")
                    : QStringLiteral("服务端已删除账号并退出本机；部分本机缓存或已撤销凭据未能清理，请检查本机存储");
                emit owner->ownerChanged(ownerId(), petId());
                emitChanged();
            },
            requestTimeout(), false);
}

} // namespace PetSocial
