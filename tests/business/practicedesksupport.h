#pragma once

#include "builtindeskplans.h"
#include "businesstestsupport.h"
#include "business/practicedeskgeometry.h"

#include "storage/statefile.h"

#include <cmath>
#include <functional>

// Shared by the practice-desk tests: the built-in pack's desk plans, fixtures with chosen icons and
// receipts, and a 16 ms tick driver.
namespace DeskTest {

using namespace BusinessTest;

// The built-in pack's plans, made by the real plan builder, for an arena of width x height (by default
// the one the desk assumes until its window reports).
inline DesktopActions::SimulationPlans builtInPlans(double width = PracticeDeskGeometry::DefaultArenaWidth,
                                                    double height = PracticeDeskGeometry::DefaultArenaHeight)
{
    return MipoTest::packDeskPlans(QStringLiteral(MIPO_K7_DIR), width, height);
}

inline bool installBuiltInPlans(LocalBusiness &model)
{
    const DesktopActions::SimulationPlans plans = builtInPlans();
    return model.setSimulationPlans(plans.kick, plans.carry, plans.walk, true);
}

inline QJsonObject icon(const QString &id, const QString &name, int x, int y)
{
    return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("x"), x},
                        {QStringLiteral("y"), y}};
}

inline QJsonObject receiptItem(const QJsonObject &original, int x, int y, const QString &state,
                               const QString &note = QString())
{
    return QJsonObject {{QStringLiteral("original"), original},
                        {QStringLiteral("target"), QJsonObject {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}}},
                        {QStringLiteral("state"), state},
                        {QStringLiteral("note"), note}};
}

inline QJsonObject receiptFor(const QJsonArray &before, const QJsonArray &items)
{
    return QJsonObject {{QStringLiteral("schema"), 1},
                        {QStringLiteral("ownerKey"), LocalBusiness::fileIdFor(profile, QString(), pet)},
                        {QStringLiteral("episode"), QStringLiteral("6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f")},
                        {QStringLiteral("before"), before},
                        {QStringLiteral("items"), items}};
}

// Writes a guest record with these icons and receipt, as a model of this build would.
inline bool writeDesk(const QString &directory, const FakeClocks &clocks, const QJsonArray &icons,
                      const QJsonObject &receipt = QJsonObject())
{
    QJsonObject document = stateDocument(LocalBusiness::defaultDevelopment(*clocks.wall));
    document.insert(QStringLiteral("icons"), icons);
    document.insert(QStringLiteral("receipt"), receipt);
    return QDir().mkpath(directory) && writeAll(statePath(directory), compact(document));
}

inline QVariantMap stage(const LocalBusiness &model)
{
    return model.simulation().value(QStringLiteral("stage")).toMap();
}

inline QString phaseOf(const LocalBusiness &model)
{
    return stage(model).value(QStringLiteral("phase")).toString();
}

inline QJsonObject diskReceipt(const QString &directory)
{
    return readState(statePath(directory)).value(QStringLiteral("receipt")).toObject();
}

inline QJsonArray diskIcons(const QString &directory)
{
    return readState(statePath(directory)).value(QStringLiteral("icons")).toArray();
}

inline QJsonObject firstItem(const QJsonObject &receipt)
{
    return receipt.value(QStringLiteral("items")).toArray().first().toObject();
}

inline QJsonObject iconById(const QJsonArray &icons, const QString &id)
{
    for (const QJsonValue &value : icons) {
        if (value.toObject().value(QStringLiteral("id")).toString() == id)
            return value.toObject();
    }
    return QJsonObject();
}

// Ticks on the 16 ms grid of the running desk until `done` holds; false after `limit` ticks.
inline bool tickUntil(LocalBusiness &model, FakeClocks &clocks, const std::function<bool()> &done,
                      int limit = 2000)
{
    for (int i = 0; i < limit; ++i) {
        if (done())
            return true;
        clocks.advance(0.016);
        model.tick();
    }
    return done();
}

inline bool tickUntilIdle(LocalBusiness &model, FakeClocks &clocks)
{
    return tickUntil(model, clocks, [&model] { return !model.simulation().value(QStringLiteral("busy")).toBool(); });
}

inline bool tickUntilPhase(LocalBusiness &model, FakeClocks &clocks, const QString &phase)
{
    return tickUntil(model, clocks, [&model, &phase] { return phaseOf(model) == phase; });
}

// Fails the nth time `step` runs on `path` (1 = the next one) and lets every other pass.
inline StateFile::FaultHook failNth(StateFile::Step failing, const QString &path, int n)
{
    auto seen = std::make_shared<int>(0);
    return [failing, path, n, seen](StateFile::Step step, const QString &target) {
        return step == failing && target == path && ++*seen == n;
    };
}

} // namespace DeskTest
