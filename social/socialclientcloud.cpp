/*
 * Reads and saves this account's portable configuration on the service for this product. A read
 * must succeed before putCloudConfiguration is allowed, and every put carries the revision last
 * read, so the service can refuse with 409 a save over another device's newer one. Both go through
 * configurationRequest, which marks the state busy and not loaded, and whose reply is applied only
 * if it belongs to the latest request and the same pet.
 */
#include "social/socialclientstate.h"

#include "storage/identity.h"
#include "social/socialerrors.h"
#include "social/socialrecords.h"

namespace PetSocial {

namespace {

const QString kProduct = QStringLiteral("pet-mipo");

} // namespace

QVariantMap SocialClient::State::cloudConfiguration() const
{
    // revision is an empty QVariant when no record is held, for example after reading an account
    // with no configuration.
    return QVariantMap{
        {QStringLiteral("loaded"), cloudLoaded},
        {QStringLiteral("busy"), cloudBusy},
        {QStringLiteral("status"), cloudStatus},
        {QStringLiteral("revision"),
         cloudRecord.contains(u"revision") ? cloudRecord.value(u"revision").toVariant() : QVariant()},
        {QStringLiteral("portable"), cloudRecord.value(u"configuration").toObject().toVariantMap()},
        {QStringLiteral("ownerId"), ownerId()},
        {QStringLiteral("petId"), petId()},
        {QStringLiteral("generation"), generation},
    };
}

void SocialClient::State::getCloudConfiguration()
{
    // Ignored while a request is under way, so a read cannot overtake a save.
    if (!signedIn() || cloudBusy || shuttingDown)
        return;
    configurationRequest(QStringLiteral("/v1/configuration/get"), QJsonObject{{QStringLiteral("product"), kProduct}});
}

bool SocialClient::State::putCloudConfiguration(const QVariantMap &portable)
{
    // A put is refused until a reply has been accepted, since only then is the expected revision
    // known.
    if (!signedIn() || cloudBusy || shuttingDown || !cloudLoaded) {
        cloudStatus = QStringLiteral("请先读取当前账号的云端配置，再明确保存");
        emitChanged();
        return false;
    }
    const QJsonObject sections = QJsonObject::fromVariantMap(portable);
    // The sections must pass the seam check; with no check installed every put is refused.
    if (!seams.cloudSectionsCheck || !seams.cloudSectionsCheck(sections)) {
        cloudStatus = QStringLiteral("云端仅接受完整所选白名单字段，不能包含本机路径、凭据或授权");
        emitChanged();
        return false;
    }
    // An empty record (nothing stored yet) sends a null expected revision, otherwise the revision
    // last read.
    const QJsonValue expected = cloudRecord.isEmpty() ? QJsonValue(QJsonValue::Null) : cloudRecord.value(u"revision");
    configurationRequest(QStringLiteral("/v1/configuration/put"),
                         QJsonObject{{QStringLiteral("product"), kProduct},
                                     {QStringLiteral("schemaVersion"), 1},
                                     {QStringLiteral("expectedRevision"), expected},
                                     {QStringLiteral("configuration"), sections}});
    return true;
}

void SocialClient::State::configurationRequest(const QString &path, const QJsonObject &body)
{
    cloudBusy = true;
    // Clearing loaded here means a rejected or failed reply leaves puts refused until the next
    // successful read.
    cloudLoaded = false;
    cloudRequestId = Identity::newUuid();
    // Each request gets a new id, so only the reply to the latest one is applied.
    const QString sentId = cloudRequestId;
    const QString sentPet = petId();
    const bool put = path.endsWith(QLatin1String("/put"));
    cloudStatus = put ? QStringLiteral("正在保存云端配置…") : QStringLiteral("正在读取云端配置…");
    emitChanged();

    request(path, body, true, token(),
            [this, sentId, sentPet, put](const Result &result) {
                if (sentId != cloudRequestId || sentPet != petId())
                    return;
                cloudBusy = false;
                if (result.error.isEmpty()) {
                    const QJsonValue record = result.body.value(u"record");
                    const QJsonObject stored = record.toObject();
                    // Accepted replies have version 1 and either a null record, allowed only for a
                    // read, or a record with schemaVersion 1, a lowercase UUID revision and a
                    // configuration passing the same seam check as puts.
                    const bool accepted = result.body.value(u"version") == QJsonValue(1)
                        && ((record.isNull() && !put)
                            || (record.isObject() && stored.value(u"schemaVersion") == QJsonValue(1)
                                && isLowerUuid(stored.value(u"revision")) && stored.value(u"configuration").isObject()
                                && seams.cloudSectionsCheck
                                && seams.cloudSectionsCheck(stored.value(u"configuration").toObject())));
                    if (accepted) {
                        // A null record stores an empty object, so the next put sends a null
                        // expected revision.
                        cloudRecord = stored;
                        cloudLoaded = true;
                        cloudStatus = record.isNull() ? QStringLiteral("此账号还没有云端配置")
                            : put                     ? QStringLiteral("云端配置已保存")
                                                      : QStringLiteral("已读取当前云端配置；恢复仍需本机预览与确认");
                    } else {
                        cloudStatus = errorText(QStringLiteral("protocol"));
                    }
                } else {
                    // 409 gets its own status about another device's update; 401 additionally
                    // signs out after the status is set.
                    cloudStatus = result.httpStatus == 409 ? QStringLiteral("云端配置已被其他设备更新，请重新读取后预览")
                                                           : errorText(result.error);
                    if (result.httpStatus == 401)
                        logout();
                }
                emitChanged();
            },
            requestTimeout(), false, Body::Read, SocialClient::cloudReplyBounds);
}

QVariantMap SocialClient::cloudConfiguration() const
{
    return d->cloudConfiguration();
}

void SocialClient::getCloudConfiguration()
{
    d->getCloudConfiguration();
}

bool SocialClient::putCloudConfiguration(const QVariantMap &portable)
{
    return d->putCloudConfiguration(portable);
}

} // namespace PetSocial
