/*
 * Keeps one pet's growth journey document in a per-pet JSON file and accounts time into it. load
 * resets all in-memory state and checks the scope. It then opens the store with a sibling lock and
 * compare-before-write, strictly parses and validates any existing file, credits the time spent
 * away, and opens the relationship memory store. accountTime moves active and budget time forward
 * on the monotonic clock and prunes entries more than a day old in budget time. Private::save
 * writes the document and puts the previous one back on failure. writable gates every change, and
 * several failures clear it until the next load.
 */
#include "journey/companionjourney_p.h"

#include "journey/growthhelpers.h"
#include "profile/journeyfile.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace mipo::growth {

namespace {

// Passed to the store as the age in milliseconds after which a lock counts as stale.
constexpr int kLockStaleMs = 30000;

// A scope part must be at most 512 UTF-16 units long with no control characters; only the owner id
// may be empty.
bool scopeTextValid(const QString &text, bool mayBeEmpty)
{
    if ((text.isEmpty() && !mayBeEmpty) || text.size() > 512)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Negative readings become 0, and large ones stop at JourneyFile::kLongestTime.
qint64 clampReading(qint64 seconds)
{
    return qBound<qint64>(0, seconds, qint64(JourneyFile::kLongestTime));
}

// Keeps each rule in range and keeps the pairs ordered: attunedMoments is at least
// familiarMoments, and touchCreditsPerDay is at most creditsPerDay. Example: familiar 0 with
// attuned 5 gives 1 and 5, while familiar 2000 becomes 1000 and raises attuned to at least 1000.
Rules clampedRules(Rules rules)
{
    rules.familiarMoments = qBound(1, rules.familiarMoments, 1000);
    rules.attunedMoments = qBound(rules.familiarMoments, rules.attunedMoments, 10000);
    rules.requiredCategories = qBound(1, rules.requiredCategories, 3);
    rules.requiredSessions = qBound(1, rules.requiredSessions, 100);
    rules.sessionGapSeconds = qBound(60, rules.sessionGapSeconds, 86400);
    rules.creditsPerDay = qBound(1, rules.creditsPerDay, 64);
    rules.touchCreditsPerDay = qBound(1, rules.touchCreditsPerDay, rules.creditsPerDay);
    return rules;
}

} // namespace

// Both readings are divided down to whole seconds, so 1999 ms reads as 1; each lambda holds its
// own copy of the Clock.
Clocks Clocks::from(const ::Clock &clock)
{
    return Clocks{[clock] { return clock.tick() / 1000; }, [clock] { return clock.wall() / 1000; }};
}

qint64 CompanionJourney::Private::monotonicSeconds() const
{
    return clampReading(clocks.monotonic());
}

qint64 CompanionJourney::Private::wallSeconds() const
{
    return clampReading(clocks.wall());
}

// Numbers are stored as JSON doubles; the cast truncates, and a missing key reads as 0.
qint64 CompanionJourney::Private::number(const QString &key) const
{
    return static_cast<qint64>(document.value(key).toDouble());
}

bool CompanionJourney::Private::scopeValid() const
{
    return scopeTextValid(scope.profileId, false) && scopeTextValid(scope.ownerId, true)
           && scopeTextValid(scope.petId, false);
}

// Any clock function left unset falls back to the system clock, so later code can call both
// without checks. load runs here, and its result is read through writable and error.
CompanionJourney::CompanionJourney(const QString &journeyDirectory, const Scope &scope, const Clocks &clocks,
                                   const Rules &rules)
    : d(std::make_unique<Private>())
{
    d->directory = QDir::cleanPath(QFileInfo(journeyDirectory).absoluteFilePath());
    d->scope = scope;
    d->clocks = clocks;
    const Clocks system = Clocks::from(Clock::system());
    if (!d->clocks.monotonic)
        d->clocks.monotonic = system.monotonic;
    if (!d->clocks.wall)
        d->clocks.wall = system.wall;
    d->rules = clampedRules(rules);
    d->document = defaultDocument();
    load();
}

CompanionJourney::~CompanionJourney() = default;

bool CompanionJourney::writable() const
{
    return d->writable;
}

QString CompanionJourney::error() const
{
    return d->error;
}

qint64 CompanionJourney::activeTime() const
{
    return d->number(keys::activeTime);
}

qint64 CompanionJourney::budgetTime() const
{
    return d->number(keys::budgetTime);
}

QJsonArray CompanionJourney::scopeArray(const Scope &scope)
{
    return detail::scopeJsonArray(scope);
}

// A fresh journey: zero times, lastSession -1, empty lists and both features enabled. load starts
// from it and keeps it when no file exists.
QJsonObject CompanionJourney::defaultDocument()
{
    return QJsonObject{
        {keys::schema, 1},
        {keys::rules, 1},
        {keys::expression, 1},
        {keys::activeTime, 0},
        {keys::budgetTime, 0},
        {keys::savedWall, 0},
        {keys::lastSession, -1},
        {keys::sessions, 0},
        {keys::moments, 0},
        {keys::stage, 0},
        {keys::categories, QJsonArray()},
        {keys::credits, QJsonArray()},
        {keys::lastKinds, QJsonObject()},
        {keys::invites, QJsonArray()},
        {keys::events, QJsonArray()},
        {keys::completed, QJsonArray()},
        {keys::cards, QJsonArray()},
        {keys::memoryEnabled, true},
        {keys::invitationsEnabled, true},
        {keys::company, QString()},
        {keys::activity, QString()},
    };
}

// JourneyFile::check reports a bad document by throwing runtime_error, which becomes false here.
bool CompanionJourney::validate(const QJsonObject &document) const
{
    try {
        JourneyFile::check(document, scopeArray(d->scope), JourneyFile::backupTexts());
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

// Sets error for a failed read and returns whether the read succeeded; save reuses it for an
// unreadable file.
bool CompanionJourney::Private::readSucceeded(StateFile::Status status)
{
    switch (status) {
    case StateFile::Status::Ok:
        return true;
    case StateFile::Status::OpenFailed:
        error = QStringLiteral("无法读取养成文件。");
        return false;
    case StateFile::Status::ReadFailed:
    case StateFile::Status::ReadOverCap:
        error = QStringLiteral("养成文件超过大小限制或读取失败。");
        return false;
    default: // a link, not a regular file, or above the cap
        error = QStringLiteral("养成文件不是受支持的普通文件，已保留原文件并停止写入。");
        return false;
    }
}

// Resets everything tied to the previous load, including a new generation, so ids handed out
// earlier no longer match. Any failure returns with writable false, no memory store, and the
// default document.
bool CompanionJourney::load()
{
    d->store.reset();
    d->generation = Identity::newUuid();
    d->clearInvitationState();
    d->invitationsPausedForSession = false;
    d->dropTickets();

    d->document = defaultDocument();
    d->file.reset();
    d->writable = false;
    d->returning = false;
    d->error.clear();
    // Time is counted from this point, so nothing before the load counts as active.
    d->accountingPoint = d->monotonicSeconds();

    if (!d->scopeValid()) {
        d->error = QStringLiteral("养成身份无效。");
        return false;
    }
    const QString stem = Identity::perPetFileStem(d->scope.profileId, d->scope.ownerId, d->scope.petId);
    d->file = std::make_unique<StateStore>(
        QDir(d->directory).filePath(ProfileLayout::journeyFileName(stem)), Private::kMaximumFileBytes,
        StateStore::Options{StateStore::Rule::SiblingLock | StateStore::Rule::CompareBeforeWrite, kLockStaleMs});

    if (StateFile::ensureDirectory(d->directory) != StateFile::Status::Ok) {
        d->error = QStringLiteral("养成目录不可用。");
        return false;
    }

    const StateFile::ReadResult read = d->file->load();
    if (!d->readSucceeded(read.status))
        return false;
    if (read.exists) {
        QJsonObject parsed;
        // Strict: a key written twice is damage, as the core backup's check of this file says.
        if (JourneyFile::read(read.bytes, &parsed) != JourneyFile::Reading::Read || !validate(parsed)) {
            d->error = QStringLiteral("养成文件损坏、身份不匹配或版本较新，已保留原文件并停止写入。");
            return false;
        }
        d->document = parsed;

        // The catch-up stays in memory until the next save.
        qint64 gap = d->wallSeconds() - d->number(keys::savedWall);
        // A wall clock that went back reads as no gap.
        if (gap < 1)
            gap = 0;
        // Three or more days away, with at least one moment recorded, marks a return.
        if (gap >= 3 * Private::kDaySeconds && d->number(keys::moments) > 0)
            d->returning = true;
        // Time away adds to the budget only, and never to active time. A gap under kDaySeconds
        // adds in full, a longer one adds kDaySeconds, and the total stops at kTimeLimit.
        d->document.insert(keys::budgetTime,
                           qMin(d->number(keys::budgetTime) + qMin(gap, Private::kDaySeconds), Private::kTimeLimit));
    }

    d->store = std::make_unique<RelationshipMemoryStore>(d->directory, d->scope);
    // With memory switched off in the document, any stored memories are cleared at load.
    if (!d->memoryOn() && d->store->usable())
        d->store->forgetAll();

    d->writable = true;
    // accountingPoint was set above, so this first call adds almost no time and mainly prunes old
    // entries.
    d->accountTime();
    return true;
}

// previous is the document as it was before the caller's change, and every failure puts it back,
// so memory never runs ahead of the file. On success the document also keeps the scope and saved
// wall time just written.
bool CompanionJourney::Private::save(const QJsonObject &previous)
{
    if (!writable) {
        document = previous;
        return false;
    }

    QJsonObject next = document;
    next.insert(keys::scope, detail::scopeJsonArray(this->scope));
    next.insert(keys::savedWall, wallSeconds());
    const StateFile::Status status = file->save(QJsonDocument(next).toJson(QJsonDocument::Compact));
    if (status == StateFile::Status::Ok) {
        document = next;
        error.clear();
        return true;
    }

    document = previous;
    // Busy and unlisted failures leave writable set, so a later save may retry. A lock anomaly, a
    // changed file or an unreadable one stops writing until the next load.
    switch (file->lastFailure()) {
    case StateStore::Failure::LockAnomaly:
        writable = false;
        error = QStringLiteral("养成锁文件异常，已停止写入。");
        break;
    case StateStore::Failure::Busy:
        error = QStringLiteral("养成档案正由另一操作使用，请稍后重试。");
        break;
    case StateStore::Failure::Changed:
        // Whoever changed the file since we last saw it wins, and we stop writing.
        writable = false;
        error = QStringLiteral("养成档案已被另一实例更改，请重新载入。");
        break;
    case StateStore::Failure::Unreadable:
        writable = false;
        readSucceeded(status);
        break;
    default:
        error = QStringLiteral("养成保存失败，本次进度未生效。");
        break;
    }
    return false;
}

// Adds the monotonic seconds since the last call to both active and budget time, each capped at
// kTimeLimit. A clock that went back adds nothing, and accountingPoint never moves back, so no
// span is counted twice. Credits and invites are kept only while stamped within kDaySeconds of the
// new budget time, so their age is measured in budget time.
void CompanionJourney::Private::accountTime()
{
    const qint64 now = monotonicSeconds();
    const qint64 delta = qMax<qint64>(0, now - accountingPoint);
    accountingPoint = qMax(accountingPoint, now);

    document.insert(keys::activeTime, qMin(number(keys::activeTime) + delta, kTimeLimit));
    const qint64 budget = qMin(number(keys::budgetTime) + delta, kTimeLimit);
    document.insert(keys::budgetTime, budget);

    QJsonArray keptCredits;
    for (const QJsonValue &entry : array(keys::credits)) {
        if (budget - static_cast<qint64>(entry.toObject().value(QStringLiteral("at")).toDouble()) < kDaySeconds)
            keptCredits.append(entry);
    }
    document.insert(keys::credits, keptCredits);

    QJsonArray keptInvites;
    for (const QJsonValue &entry : array(keys::invites)) {
        if (budget - static_cast<qint64>(entry.toDouble()) < kDaySeconds)
            keptInvites.append(entry);
    }
    document.insert(keys::invites, keptInvites);

    // Tickets, the offer and the accepted invitation expire on monotonic time instead.
    for (auto it = tickets.begin(); it != tickets.end();) {
        if (it->expiresUptime <= now)
            it = tickets.erase(it);
        else
            ++it;
    }
    if (!offer.id.isEmpty() && now >= offer.expiresUptime) {
        offer = InvitationOffer();
        offerDisplayed = false;
    }
    if (!accepted.id.isEmpty() && now >= accepted.expiresUptime)
        accepted = AcceptedInvitation();
}

void CompanionJourney::Private::clearInvitationState()
{
    offer = InvitationOffer();
    offerDisplayed = false;
    accepted = AcceptedInvitation();
}

void CompanionJourney::clearInvitationState()
{
    d->clearInvitationState();
}

// Needs both confirmed and writable. Memories are forgotten first; company, activity and cards are
// then cleared in the document and saved.
bool CompanionJourney::forgetMemories(bool confirmed)
{
    if (!d->writable || !confirmed)
        return false;
    if (d->store && d->store->forgetAll()) {
        d->accountTime();
        const QJsonObject previous = d->document;
        d->document.insert(keys::company, QString());
        d->document.insert(keys::activity, QString());
        d->document.insert(keys::cards, QJsonArray());
        d->clearInvitationState();
        return d->save(previous);
    }
    // Reports the store's own error, or a fixed text when no store was opened.
    d->error = d->store ? d->store->error() : QStringLiteral("关系记忆不可用。");
    return false;
}

// generation must equal the one from the current load, so an id handed out before a reload is
// refused. Invitation state is cleared even when the delete then fails.
bool CompanionJourney::deleteMemory(const QString &id, const QString &generation)
{
    if (!d->writable || generation != d->generation || !d->store || !d->memoryOn())
        return false;
    d->clearInvitationState();
    if (d->store->deleteRecord(id)) {
        d->error.clear();
        return true;
    }
    d->error = d->store->error();
    return false;
}

} // namespace mipo::growth
