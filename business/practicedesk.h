#pragma once

#include "business/practicedeskgeometry.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QString>

// In-memory state of the practice desk inside LocalBusiness, and the checks of the two records
// it keeps in the state file (`icons`, `receipt`), in desk units (PracticeDeskGeometry).
struct PracticeDesk
{
    QString previewId;
    double previewExpiresAt = 0;
    QJsonArray previewIcons;
    QString recoveryPreviewId;
    double recoveryPreviewExpiresAt = 0;
    bool authorized = false;
    double authorizedAt = 0;
    double authorizedUntil = 0;
    QJsonArray authorizedIcons;
    double nextRoundAt = 0;
    QSet<QString> seenEpisodes;
    bool busy = false;
    bool restoring = false;
    double passDeadline = 0;
    QString passGeneration;
    int stepIndex = 0;
    QString phase;
    double phaseStartedAt = 0;
    QJsonObject stageMove;
    double petX = PracticeDeskGeometry::RestX;
    double petY = PracticeDeskGeometry::RestY;
    double approachFromX = PracticeDeskGeometry::RestX;
    double approachFromY = PracticeDeskGeometry::RestY;
    QString status = QStringLiteral("模拟桌面：先查看范围，再允许主宠在这里捣乱。");
    QJsonObject kickPlan;
    QJsonObject carryPlan;
    QJsonObject walkPlan;
    bool presentationReady = false;

    // What an identity switch clears; icons, receipt, plans, readiness and status stay.
    void reset();

    static QJsonArray demoIcons();
    static bool validateIcons(const QJsonArray &icons);
    static bool validateReceipt(const QJsonObject &receipt, const QString &ownerKey);
    static bool isOpenItemState(const QString &state);
    static bool hasOpenRecovery(const QJsonObject &receipt);

    // A place keeps clear of the desk's edges and, by 160 x 136 units, of every icon but exceptId.
    static bool positionFree(const QJsonObject &position, const QJsonArray &icons, const QString &exceptId);
    // Up to three moves of authorized icons to free grid places, in random order; empty when an
    // authorized icon is gone or renamed.
    static QJsonArray planMischiefMoves(const QJsonArray &icons, const QJsonArray &authorizedIcons);
    static int indexOfIcon(const QJsonArray &icons, const QString &id);
};
