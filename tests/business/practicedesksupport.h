#pragma once

#include "businesstestsupport.h"

#include "statefile.h"

#include <cmath>
#include <functional>

// Shared by the practice-desk tests: the built-in pack's choreography turned into desk plans the
// way the desktop actions do it, fixtures with chosen icons and receipts, and a 16 ms tick driver.
namespace DeskTest {

using namespace BusinessTest;

struct Plans
{
    QVariantMap kick;
    QVariantMap carry;
    QVariantMap walk;
};

inline QJsonObject builtInManifest()
{
    return QJsonDocument::fromJson(readAll(QStringLiteral(MIPO_K7_DIR "/manifest.json"))).object();
}

// Sprite-pixel offsets of the choreography scaled to desk units for an arena of width x height.
inline Plans plansFor(const QJsonObject &manifest, double width, double height)
{
    const QJsonObject choreography = manifest.value(QStringLiteral("choreography")).toObject();
    const QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
    const QJsonObject carry = choreography.value(QStringLiteral("carry")).toObject();
    const QJsonObject walk = choreography.value(QStringLiteral("walk")).toObject();
    const auto clip = [&clips](const char *id) { return clips.value(QLatin1String(id)).toObject(); };

    const QJsonArray centersY = carry.value(QStringLiteral("centersY")).toArray();
    const int grip = carry.value(QStringLiteral("contactFrame")).toInt();
    const double base = centersY.at(grip).toDouble();
    const double xScale = 1200 / (width - 152);
    const double yScale = 800 / (height - 158);
    QVariantList offsets;
    for (const QJsonValue &centre : centersY)
        offsets.append((centre.toDouble() - base) * 132 / 320 * yScale);

    Plans plans;
    plans.walk = {{"actionId", "walk"},
                  {"clipFrameCount", clip("walk").value(QStringLiteral("frameCount")).toVariant()},
                  {"startFrame", walk.value(QStringLiteral("startFrame")).toVariant()},
                  {"frameCount", walk.value(QStringLiteral("frameCount")).toVariant()},
                  {"fps", walk.value(QStringLiteral("fps")).toVariant()}};
    plans.carry = {{"actionId", "carry"},
                   {"frameCount", clip("carry").value(QStringLiteral("frameCount")).toVariant()},
                   {"fps", clip("carry").value(QStringLiteral("fps")).toVariant()},
                   {"contactFrame", grip},
                   {"liftFrame", carry.value(QStringLiteral("liftFrame")).toVariant()},
                   {"holdEndFrame", carry.value(QStringLiteral("holdEndFrame")).toVariant()},
                   {"releaseFrame", carry.value(QStringLiteral("releaseFrame")).toVariant()},
                   {"offsetY", ((base - 160) * 132 / 320 + 13) * yScale},
                   {"iconOffsetsY", offsets}};
    plans.kick = {{"actionId", "kick"},
                  {"frameCount", clip("kick").value(QStringLiteral("frameCount")).toVariant()},
                  {"fps", clip("kick").value(QStringLiteral("fps")).toVariant()},
                  {"contactFrame", choreography.value(QStringLiteral("contactFrame")).toVariant()},
                  {"offsetX", ((choreography.value(QStringLiteral("contactX")).toDouble() - 160) * 132 / 320 + 11) * xScale},
                  {"offsetY", ((choreography.value(QStringLiteral("contactY")).toDouble() - 160) * 132 / 320 + 13) * yScale}};
    return plans;
}

// The built-in pack at the practice window's first arena size.
inline Plans builtInPlans()
{
    return plansFor(builtInManifest(), 700, 470);
}

inline bool installBuiltInPlans(LocalBusiness &model)
{
    const Plans plans = builtInPlans();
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
