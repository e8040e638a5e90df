/*
 * Loads and saves one per-pet JSON record whose file name comes from the profile, owner and pet
 * ids. loadState resets to defaults, then reads, parses and migrates older development schemas to
 * version 3. It checks the record and receipt, keeps the original bytes before a rewrite would
 * lose them, decays development over the time away and saves. saveState builds the whole record,
 * runs the same check and writes through the StateStore. Any failure there turns writing off
 * through stopWriting.
 */
#include "business/localbusiness.h"
#include "business/localbusiness_p.h"

#include "profile/breathingminutes.h"
#include "profile/businessfile.h"
#include "profile/developmentrecord.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"
#include "storage/statestore.h"
#include "storage/strictjson.h"

#include <QtCore/QJsonDocument>

#include <cmath>
#include <stdexcept>

using namespace LocalBusinessText;

namespace {

// loadState tests membership only; any other top-level key triggers the unknown-keys backup.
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
    // A failed bounded read refuses. An existing file with identical bytes counts as success, so
    // later loads of the same file pass.
    const StateFile::ReadResult existing = StateFile::readBounded(path, BusinessFile::kLimit);
    if (existing.status != StateFile::Status::Ok)
        return false;
    if (existing.exists)
        return existing.bytes == bytes;
    return StateFile::writeAtomically(path, bytes) == StateFile::Status::Ok;
}

// The state file's rules, and the recovery receipt's, which only the pet life reads.
bool acceptsRecord(const QJsonObject &root, const QJsonArray &owner, const QString &fileId)
{
    // BusinessFile::check reports rejection by throwing runtime_error, which becomes false here.
    try {
        BusinessFile::check(root, owner, BusinessFile::backupTexts(), BusinessFile::Reading {});
    } catch (const std::runtime_error &) {
        return false;
    }
    return PracticeDesk::validateReceipt(root.value(QStringLiteral("receipt")).toObject(), fileId);
}

} // namespace

QString LocalBusiness::fileIdFor(const QString &profileId, const QString &ownerId, const QString &petId)
{
    return Identity::perPetFileStem(profileId, ownerId, petId);
}

// Only JSON numbers pass, so the string "3" fails. Bounds are inclusive, and with integral set a
// value such as 2.5 fails.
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
    return DevelopmentRecord::accepts(development);
}

// Returns false so a failing save can return it directly; the desk also loses its authorization
// and busy phase.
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
    // The path and store are rebuilt on every load, so a new identity never writes through the
    // previous store.
    d->record = std::make_unique<StateStore>(d->filePath, BusinessFile::kLimit);

    d->writable = true;
    d->loaded = true;
    d->error.clear();

    const double wall = d->wall();
    // Defaults go in before any reading, so a missing or refused file leaves them in place.
    d->applyDefaultRecord(wall);
    d->breathingMinutes = BreathingMinutes::kDefault;

    // The rest of the load runs for refused records too, so that the panels show the defaults
    // rather than the previous identity's plan and breathing length.
    const auto finishLoad = [this] {
        d->breathingRemaining = d->breathingMinutes * 60.0;
        d->nextAmbientAt = monotonicNow() + ambientInterval(d->development);
        evaluateRoutine();
    };
    // refuse returns without saving; with writable false, later saveState calls also return false.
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
        const QJsonDocument document = parseJsonWithinBounds(read.bytes, BusinessFile::kBounds, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return refuse();
        QJsonObject root = document.object();
        // Top-level keys this version does not know are read past and dropped by the next save.
        bool unknownKeys = false;
        for (const QString &key : root.keys())
            unknownKeys = unknownKeys || !fileKeys().contains(key);

        QJsonObject development = root.value(QStringLiteral("development")).toObject();
        int migratedFrom = development.value(QStringLiteral("schemaVersion")).toInt();
        // Migration runs only when schemaVersion, rulesVersion and expressionVersion all equal 1,
        // or all equal 2. Version 1 also gains irritation 0 and loses lastTeaseAt. Any other mix
        // sets migratedFrom to 0 and is checked unchanged.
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
            root.insert(QStringLiteral("development"), development);
        } else {
            migratedFrom = 0;
        }
        // The check runs after migration, so the migrated development must meet the current rules.
        if (!acceptsRecord(root, QJsonArray {d->profileId, d->ownerId, d->petId}, d->fileId))
            return refuse();
        const QJsonObject workPlan = root.value(QStringLiteral("workPlan")).toObject();
        const QJsonArray offWorkTimes = root.value(QStringLiteral("offWorkTimes")).toArray();
        const QJsonArray icons = root.value(QStringLiteral("icons")).toArray();
        const QJsonObject receipt = root.value(QStringLiteral("receipt")).toObject();
        const double minutes = root.value(QStringLiteral("breathingMinutes")).toDouble();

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

        // The gap is the wall seconds since the last save. A negative or NaN gap, or a non-finite
        // wall, gives 0. Decay is capped at one day, so a record saved three days ago decays by
        // 86400 seconds.
        double gap = std::isfinite(wall) ? wall - development.value(QStringLiteral("savedWallTime")).toDouble() : 0;
        if (!(gap > 0))
            gap = 0;
        decayDevelopment(d->development, std::min(gap, 86400.0));
        // A stored receipt schedules the next desk round 300 monotonic seconds from now.
        if (!d->receipt.isEmpty())
            d->desk.nextRoundAt = monotonicNow() + 300;
    }

    // finishLoad runs after the record is applied, so breathing time and ambient timing follow the
    // loaded values; the save then writes the migrated, id-normalized form.
    finishLoad();
    return saveState();
}

bool LocalBusiness::saveState()
{
    // Nothing touches the disk before a load, or after writing was turned off.
    if (!d->writable || !d->loaded)
        return false;

    QJsonObject development = d->development;
    const double wall = d->wall();
    if (!std::isfinite(wall))
        return stopWriting();
    const QJsonValue stored = development.value(QStringLiteral("savedWallTime"));
    // savedWallTime never moves backwards: if the clock went back, the larger stored value is
    // kept.
    development.insert(QStringLiteral("savedWallTime"),
                       stored.isDouble() ? std::max(wall, stored.toDouble()) : wall);

    const QJsonArray owner {d->profileId, d->ownerId, d->petId};
    // This top-level schemaVersion is always 1, separate from the development record's own
    // version.
    const QJsonObject root {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("owner"), owner},
        {QStringLiteral("development"), development},
        {QStringLiteral("workPlan"), d->workPlan},
        {QStringLiteral("offWorkTimes"), d->offWorkTimes},
        {QStringLiteral("breathingMinutes"), d->breathingMinutes},
        {QStringLiteral("icons"), d->icons},
        {QStringLiteral("receipt"), d->receipt},
    };
    if (!acceptsRecord(root, owner, d->fileId))
        return stopWriting();
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // Folder (owner-only), lock without waiting, compare with the digest, atomic write: any failure stops writing.
    if (d->record->save(text) != StateFile::Status::Ok)
        return stopWriting();

    // The in-memory savedWallTime changes only after a successful write, so it matches the file.
    d->development = development;
    d->lastSave = monotonicNow();
    return true;
}

void LocalBusiness::Private::applyDefaultRecord(double wallTime)
{
    // A non-finite wall time seeds the default development with 0.
    development = LocalBusiness::defaultDevelopment(std::isfinite(wallTime) ? wallTime : 0);
    workPlan = defaultWorkPlan();
    offWorkTimes = QJsonArray();
    icons = PracticeDesk::demoIcons();
    receipt = QJsonObject();
}
