#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

#include "profile/breathingminutes.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"
#include "storage/statestore.h"

#include <QtCore/QJsonDocument>

#include <cmath>

using namespace LocalBusinessText;

namespace {

constexpr qint64 kStateCap = 8388608;
constexpr qint64 kDevelopmentCap = 65536;

const QStringList &fileKeys()
{
    // Sorted, as QJsonObject::keys() returns them.
    static const QStringList keys {
        QStringLiteral("breathingMinutes"), QStringLiteral("development"), QStringLiteral("icons"),
        QStringLiteral("offWorkTimes"),     QStringLiteral("owner"),       QStringLiteral("receipt"),
        QStringLiteral("schemaVersion"),    QStringLiteral("workPlan"),
    };
    return keys;
}

// Writes the original bytes of a record to path unless that file already holds exactly them; any
// other content there, a link, or a failed write refuses the record. Written once, never removed.
bool keepOriginalOnce(const QString &path, const QByteArray &bytes)
{
    const StateFile::ReadResult existing = StateFile::readBounded(path, kStateCap);
    if (existing.status != StateFile::Status::Ok)
        return false;
    if (existing.exists)
        return existing.bytes == bytes;
    return StateFile::writeAtomically(path, bytes) == StateFile::Status::Ok;
}

bool optionalWithin(const QJsonObject &record, const QString &key, double maximum)
{
    const QJsonValue value = record.value(key);
    return value.isUndefined() || value.isNull() || LocalBusiness::checkNumber(value, 0, maximum, false);
}

} // namespace

QString LocalBusiness::fileIdFor(const QString &profileId, const QString &ownerId, const QString &petId)
{
    return Identity::perPetFileStem(profileId, ownerId, petId);
}

bool LocalBusiness::checkNumber(const QJsonValue &value, double minimum, double maximum, bool integral)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= minimum && number <= maximum
        && (!integral || number == std::floor(number));
}

bool LocalBusiness::validateDevelopment(const QJsonObject &development)
{
    for (const char *key : {"schemaVersion", "rulesVersion", "expressionVersion"}) {
        const QJsonValue value = development.value(QLatin1String(key));
        if (!value.isDouble() || value.toDouble() != 3)
            return false;
    }
    for (const char *key : {"vitality", "joy", "fatigue", "irritation"}) {
        if (!checkNumber(development.value(QLatin1String(key)), 0, 100, false))
            return false;
    }
    for (const char *key : {"expressionsEnabled", "growthPaused", "lessInitiative"}) {
        if (!development.value(QLatin1String(key)).isBool())
            return false;
    }
    if (!checkNumber(development.value(QStringLiteral("logicalTime")), 0, 1e12, false))
        return false;
    const double logical = development.value(QStringLiteral("logicalTime")).toDouble();
    if (!checkNumber(development.value(QStringLiteral("budgetStart")), 0, logical, false))
        return false;
    if (!checkNumber(development.value(QStringLiteral("savedWallTime")), -1e12, 1e12, false))
        return false;
    if (!checkNumber(development.value(QStringLiteral("interactionCount")), 0, 1000000, true))
        return false;
    if (!optionalWithin(development, QStringLiteral("lastTeaseAt"), logical)
        || !optionalWithin(development, QStringLiteral("lastCareConcernAt"), logical))
        return false;

    const QJsonValue concern = development.value(QStringLiteral("careConcern"));
    if (!concern.isUndefined() && !concern.isNull()) {
        if (!concern.isString() || !reminderKindValid(concern.toString()))
            return false;
        if (!(development.value(QStringLiteral("irritation")).toDouble() > 0))
            return false;
    }

    const QJsonValue counts = development.value(QStringLiteral("dailyCounts"));
    if (!counts.isObject())
        return false;
    const QJsonObject countObject = counts.toObject();
    for (auto it = countObject.begin(); it != countObject.end(); ++it) {
        const int budget = dailyBudget(it.key());
        if (budget == 0 || !checkNumber(it.value(), 0, budget, true))
            return false;
    }

    const QJsonValue lastEvents = development.value(QStringLiteral("lastEvents"));
    if (!lastEvents.isObject())
        return false;
    const QJsonObject lastObject = lastEvents.toObject();
    for (auto it = lastObject.begin(); it != lastObject.end(); ++it) {
        if (dailyBudget(it.key()) == 0 || !checkNumber(it.value(), 0, logical, false))
            return false;
    }

    const QJsonValue seen = development.value(QStringLiteral("seen"));
    if (!seen.isArray() || seen.toArray().size() > 256)
        return false;
    QSet<QString> ids;
    for (const QJsonValue &id : seen.toArray()) {
        if (!id.isString() || !Identity::isUuid(id.toString()) || ids.contains(id.toString()))
            return false;
        ids.insert(id.toString());
    }

    return QJsonDocument(development).toJson(QJsonDocument::Compact).size() <= kDevelopmentCap;
}

bool LocalBusiness::stopWriting()
{
    d->writable = false;
    d->desk.authorized = false;
    d->desk.busy = false;
    d->desk.phase.clear();
    d->error = stopped;
    return false;
}

bool LocalBusiness::loadState()
{
    d->fileId = fileIdFor(d->profileId, d->ownerId, d->petId);
    d->filePath = d->directory + QLatin1Char('/') + ProfileLayout::businessFileName(d->fileId);
    d->record = std::make_unique<StateStore>(d->filePath, kStateCap);

    d->writable = true;
    d->loaded = true;
    d->error.clear();

    const double wall = d->wall();
    d->applyDefaultRecord(wall);
    d->breathingMinutes = BreathingMinutes::kDefault;

    // The rest of the load runs for refused records too, so that the panels show the defaults
    // rather than the previous identity's plan and breathing length.
    const auto finishLoad = [this] {
        d->breathingRemaining = d->breathingMinutes * 60.0;
        d->nextAmbientAt = monotonicNow() + ambientInterval(d->development);
        evaluateRoutine();
    };
    const auto refuse = [this, &finishLoad] {
        d->writable = false;
        d->error = unreadable;
        finishLoad();
        return false;
    };

    if (StateFile::checkDirectory(d->directory) != StateFile::Status::Ok)
        return refuse();
    const StateFile::ReadResult read = d->record->load();
    if (read.status != StateFile::Status::Ok)
        return refuse();

    if (read.exists) {
        QJsonParseError parseError {};
        const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return refuse();
        const QJsonObject root = document.object();
        // Top-level keys this version does not know are read past and dropped by the next save.
        bool unknownKeys = false;
        for (const QString &key : root.keys())
            unknownKeys = unknownKeys || !fileKeys().contains(key);
        const QJsonValue schema = root.value(QStringLiteral("schemaVersion"));
        if (!schema.isDouble() || schema.toDouble() != 1)
            return refuse();
        if (root.value(QStringLiteral("owner")) != QJsonValue(QJsonArray {d->profileId, d->ownerId, d->petId}))
            return refuse();
        if (!root.value(QStringLiteral("development")).isObject() || !root.value(QStringLiteral("workPlan")).isObject()
            || !root.value(QStringLiteral("receipt")).isObject() || !root.value(QStringLiteral("offWorkTimes")).isArray()
            || !root.value(QStringLiteral("icons")).isArray()
            || !root.value(QStringLiteral("breathingMinutes")).isDouble())
            return refuse();

        QJsonObject development = root.value(QStringLiteral("development")).toObject();
        int migratedFrom = development.value(QStringLiteral("schemaVersion")).toInt();
        if ((migratedFrom == 1 || migratedFrom == 2)
            && development.value(QStringLiteral("rulesVersion")).toDouble() == migratedFrom
            && development.value(QStringLiteral("expressionVersion")).toDouble() == migratedFrom) {
            development.insert(QStringLiteral("schemaVersion"), 3);
            development.insert(QStringLiteral("rulesVersion"), 3);
            development.insert(QStringLiteral("expressionVersion"), 3);
            if (migratedFrom == 1) {
                development.insert(QStringLiteral("irritation"), 0);
                development.remove(QStringLiteral("lastTeaseAt"));
            }
            development.remove(QStringLiteral("lastCareConcernAt"));
            development.remove(QStringLiteral("careConcern"));
        } else {
            migratedFrom = 0;
        }

        const QJsonObject workPlan = root.value(QStringLiteral("workPlan")).toObject();
        const QJsonArray offWorkTimes = root.value(QStringLiteral("offWorkTimes")).toArray();
        const QJsonArray icons = root.value(QStringLiteral("icons")).toArray();
        const QJsonObject receipt = root.value(QStringLiteral("receipt")).toObject();
        const double minutes = root.value(QStringLiteral("breathingMinutes")).toDouble();
        if (!validateDevelopment(development) || !validateWorkPlan(workPlan) || !validateOffWorkTimes(offWorkTimes)
            || !PracticeDesk::validateIcons(icons) || !PracticeDesk::validateReceipt(receipt, d->fileId)
            || !BreathingMinutes::accepts(minutes))
            return refuse();

        // The save below rewrites the record: bytes it would lose are first kept once beside it.
        if (migratedFrom != 0
            && !keepOriginalOnce(d->filePath + QStringLiteral(".migration-v") + QString::number(migratedFrom)
                                     + QStringLiteral("-backup"),
                                 read.bytes))
            return refuse();
        if (unknownKeys && !keepOriginalOnce(d->filePath + QStringLiteral(".unknown-keys-backup"), read.bytes))
            return refuse();

        d->development = development;
        d->workPlan = withPeriodIds(workPlan);
        d->offWorkTimes = withEntryIds(offWorkTimes);
        d->icons = icons;
        d->receipt = receipt;
        d->breathingMinutes = int(minutes);

        double gap = std::isfinite(wall) ? wall - development.value(QStringLiteral("savedWallTime")).toDouble() : 0;
        if (!(gap > 0))
            gap = 0;
        decayDevelopment(d->development, std::min(gap, 86400.0));
        if (!d->receipt.isEmpty())
            d->desk.nextRoundAt = monotonicNow() + 300;
    }

    finishLoad();
    return saveState();
}

bool LocalBusiness::saveState()
{
    if (!d->writable || !d->loaded)
        return false;

    QJsonObject development = d->development;
    const double wall = d->wall();
    if (!std::isfinite(wall))
        return stopWriting();
    const QJsonValue stored = development.value(QStringLiteral("savedWallTime"));
    development.insert(QStringLiteral("savedWallTime"),
                       stored.isDouble() ? std::max(wall, stored.toDouble()) : wall);

    if (!validateDevelopment(development) || !validateWorkPlan(d->workPlan) || !validateOffWorkTimes(d->offWorkTimes)
        || !PracticeDesk::validateIcons(d->icons) || !PracticeDesk::validateReceipt(d->receipt, d->fileId))
        return stopWriting();

    const QJsonObject root {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("owner"), QJsonArray {d->profileId, d->ownerId, d->petId}},
        {QStringLiteral("development"), development},
        {QStringLiteral("workPlan"), d->workPlan},
        {QStringLiteral("offWorkTimes"), d->offWorkTimes},
        {QStringLiteral("breathingMinutes"), d->breathingMinutes},
        {QStringLiteral("icons"), d->icons},
        {QStringLiteral("receipt"), d->receipt},
    };
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // Folder (owner-only), lock without waiting, compare with the digest, atomic write: any failure stops writing.
    if (d->record->save(text) != StateFile::Status::Ok)
        return stopWriting();

    d->development = development;
    d->lastSave = monotonicNow();
    return true;
}

void LocalBusiness::Private::applyDefaultRecord(double wallTime)
{
    development = LocalBusiness::defaultDevelopment(std::isfinite(wallTime) ? wallTime : 0);
    workPlan = defaultWorkPlan();
    offWorkTimes = QJsonArray();
    icons = PracticeDesk::demoIcons();
    receipt = QJsonObject();
}
