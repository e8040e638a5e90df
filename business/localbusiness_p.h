#pragma once

#include "business/localbusiness.h"
#include "storage/identity.h"
#include "business/practicedesk.h"
#include "profile/breathingminutes.h"
#include "storage/statestore.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <limits>
#include <map>
#include <memory>

namespace LocalBusinessText {
inline const QString unreadable = QStringLiteral("本地记录无法读取，原数据已保留；未继续写入。");
inline const QString stopped = QStringLiteral("本地记录保存失败或被另一会话修改，已停止写入并保留原文件。");
inline const QString idle = QStringLiteral("idle");
inline const QString running = QStringLiteral("running");
inline const QString paused = QStringLiteral("paused");
inline const QString completed = QStringLiteral("completed");
inline const QString water = QStringLiteral("water");
inline const QString movement = QStringLiteral("movement");
} // namespace LocalBusinessText

struct ReminderHook
{
    QString id;
    double overdueSeconds = 0;
    bool presented = false;
    bool snoozed = false;
    bool escalated = false;
    bool due = false;
};

class LocalBusiness::Private
{
public:
    // identity
    QString directory;
    QString profileId;
    QString ownerId;
    QString petId;

    // record location
    QString fileId;
    QString filePath;

    // session
    QString generation = Identity::newUuid();
    QString feedback;
    QString error;
    bool writable = true;
    bool loaded = false;

    // clocks and timer
    std::function<double()> monotonic;
    std::function<double()> wall;
    bool autoStart = true;
    QTimer timer;

    // persistent records
    QJsonObject development;
    QJsonObject workPlan;
    QJsonArray offWorkTimes;
    int breathingMinutes = BreathingMinutes::kDefault;
    QJsonArray icons;
    QJsonObject receipt;
    // The state file, remembering the digest of the bytes last read or written.
    std::unique_ptr<StateStore> record;

    // catch-up bookkeeping (monotonic seconds)
    double lastCatchUp = 0;
    double lastSave = 0;
    // The ambient line waits this long after anything that held it back.
    static constexpr double ambientDeferral = 60;
    double nextAmbientAt = 0;

    QStringList recentEventIds;

    // reminder hooks by kind
    std::map<QString, ReminderHook> reminderHooks;
    double lastReminderStepAt = -1;
    bool attentionEligible = false;
    bool attentionPending = false;

    // policy flags
    bool policyAllows = true;
    bool reduceMotion = false;
    bool breathingPresented = false;

    // breathing session
    QString breathingState = LocalBusinessText::idle;
    QString breathingSessionId;
    QString breathingGeneration;
    double breathingRemaining = 180;
    double breathingEndsAt = 0;

    // work routine
    QVariantMap routine;
    double lastRoutineSecond = std::numeric_limits<double>::quiet_NaN();
    // What the last tick saw and announced, valid while no other announcement has followed it.
    QVariantList observed;
    quint64 announcements = 0;
    bool inTick = false; // the tick's own announcement does not end its sleep
    quint64 observedAt = std::numeric_limits<quint64>::max();
    QSet<QString> announcedOffWork;

    PracticeDesk desk;

    // The record a new identity, or one whose file cannot be used, starts from (made at wallTime).
    void applyDefaultRecord(double wallTime);
};

// Weekdays Monday to Friday with no periods yet.
QJsonObject defaultWorkPlan();
// Every period (and every off-work time) gets a lower-case id, unique in its list, so each stored
// schedule can be shared and backed up; an id that is missing, not a UUID or repeated is replaced.
QJsonObject withPeriodIds(const QJsonObject &plan);
QJsonArray withEntryIds(const QJsonArray &entries);
