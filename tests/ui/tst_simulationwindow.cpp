// The practice desk window on a real pet life: its buttons run a whole round and carry the icon back,
// and the arena draws the icons where the model keeps them.
#include "panelfixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

namespace {

// The built-in pack's choreography as desk plans for an arena of width x height, scaled the way the
// desktop actions scale it.
bool installPlans(LocalBusiness &model, double width, double height)
{
    // MIPO_K7_DIR is a compile-time path to the pack directory. A manifest that cannot be opened
    // makes the function return false, so the caller's QVERIFY fails instead of running without
    // plans.
    QFile file(QStringLiteral(MIPO_K7_DIR "/manifest.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A malformed manifest yields empty objects. Every value read below then becomes null or zero
    // instead of failing here.
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject choreography = manifest.value(QStringLiteral("choreography")).toObject();
    const QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
    const QJsonObject carry = choreography.value(QStringLiteral("carry")).toObject();
    const QJsonObject walk = choreography.value(QStringLiteral("walk")).toObject();
    // Reads clips[id][key] as a QVariant; for example, clip("walk", "frameCount") is the walk
    // clip's frame count.
    const auto clip = [&clips](const char *id, const char *key) {
        return clips.value(QLatin1String(id)).toObject().value(QLatin1String(key)).toVariant();
    };
    // Converts arena pixels into desk units. The drawable area is the arena minus 152 across and
    // 158 down, the same margins drawnAt uses, mapped onto a 1200 x 800 desk. For example, an
    // arena 752 wide gives xScale = 1200 / 600 = 2.
    const double xScale = 1200 / (width - 152);
    const double yScale = 800 / (height - 158);
    const QJsonArray centres = carry.value(QStringLiteral("centersY")).toArray();
    const int grip = carry.value(QStringLiteral("contactFrame")).toInt();
    // base is the carry centre at the contact frame. An index past the end of centersY reads as 0.
    const double base = centres.at(grip).toDouble();
    QVariantList offsets;
    for (const QJsonValue &centre : centres)
        offsets.append((centre.toDouble() - base) * 132 / 320 * yScale);
    const QVariantMap walkPlan {{"actionId", "walk"},
                                {"clipFrameCount", clip("walk", "frameCount")},
                                {"startFrame", walk.value(QStringLiteral("startFrame")).toVariant()},
                                {"frameCount", walk.value(QStringLiteral("frameCount")).toVariant()},
                                {"fps", walk.value(QStringLiteral("fps")).toVariant()}};
    const QVariantMap carryPlan {{"actionId", "carry"},
                                 {"frameCount", clip("carry", "frameCount")},
                                 {"fps", clip("carry", "fps")},
                                 {"contactFrame", grip},
                                 {"liftFrame", carry.value(QStringLiteral("liftFrame")).toVariant()},
                                 {"holdEndFrame", carry.value(QStringLiteral("holdEndFrame")).toVariant()},
                                 {"releaseFrame", carry.value(QStringLiteral("releaseFrame")).toVariant()},
                                 {"offsetY", ((base - 160) * 132 / 320 + 13) * yScale},
                                 {"iconOffsetsY", offsets}};
    const QVariantMap kickPlan {
        {"actionId", "kick"},
        {"frameCount", clip("kick", "frameCount")},
        {"fps", clip("kick", "fps")},
        {"contactFrame", choreography.value(QStringLiteral("contactFrame")).toVariant()},
        {"offsetX", ((choreography.value(QStringLiteral("contactX")).toDouble() - 160) * 132 / 320 + 11) * xScale},
        {"offsetY", ((choreography.value(QStringLiteral("contactY")).toDouble() - 160) * 132 / 320 + 13) * yScale}};
    // The model's acceptance of the three plans becomes the result, so a rejected plan set fails
    // the caller's QVERIFY.
    return model.setSimulationPlans(kickPlan, carryPlan, walkPlan, true);
}

QMap<QString, QPoint> iconPlaces(const QVariantMap &simulation)
{
    QMap<QString, QPoint> places;
    // Maps each icon id to its integer desk position. A repeated id keeps its last entry, and a
    // missing icons list gives an empty map.
    for (const QVariant &value : simulation.value(QStringLiteral("icons")).toList()) {
        const QVariantMap icon = value.toMap();
        places.insert(icon.value(QStringLiteral("id")).toString(),
                      QPoint(icon.value(QStringLiteral("x")).toInt(), icon.value(QStringLiteral("y")).toInt()));
    }
    return places;
}

} // namespace

class SimulationWindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PanelTest::Fixture> fixture;
    // Taken from the fixture in init. It is cleared before the fixture is reset or replaced, so it
    // never points into a destroyed fixture.
    QQuickWindow *window = nullptr;

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    QVariantMap sim() const { return fixture->business->simulation(); }
    // Re-reads the model's simulation map on every call, so polling loops always see the current
    // state.
    bool busy() const { return sim().value(QStringLiteral("busy")).toBool(); }

    // Where the window draws the icon's top-left corner for a desk position.
    QPointF drawnAt(const QPoint &desk) const
    {
        QQuickItem *arena = item(QStringLiteral("simulationArena"));
        // Maps a desk point into the arena's inner area, with 76 and 90 as the left and top
        // margins, then shifts by (-11, -13). For example, desk (600, 400) in a 752 x 558 arena
        // gives (76 + 300 - 11, 90 + 200 - 13) = (365, 277).
        return QPointF(76 + desk.x() / 1200.0 * (arena->width() - 152) - 11,
                       90 + desk.y() / 800.0 * (arena->height() - 158) - 13);
    }
    QPointF iconItemAt(const QString &id) const
    {
        QQuickItem *icon = item(QStringLiteral("simulationIcon-") + id);
        // (-1, -1) stands in for an icon item that does not exist, so comparing it with a real
        // position fails instead of dereferencing null.
        return icon ? icon->position() : QPointF(-1, -1);
    }

private slots:
    void init()
    {
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::AllModels);
        window = fixture->window(QStringLiteral("SimulationWindow.qml"));
        QVERIFY(window);
    }

    void cleanup()
    {
        const QStringList warnings = fixture->takeWarnings();
        window = nullptr;
        fixture.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void aRoundRunsAndTheIconsComeBack()
    {
        // Before any round, the status text mirrors the model, and every icon is drawn exactly
        // where the model keeps it.
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), sim().value(QStringLiteral("status")).toString());
        const QMap<QString, QPoint> home = iconPlaces(sim());
        QVERIFY(!home.isEmpty());
        for (auto it = home.cbegin(); it != home.cend(); ++it)
            QCOMPARE(iconItemAt(it.key()), drawnAt(it.value()));

        QQuickItem *arena = item(QStringLiteral("simulationArena"));
        // Plans are sized to the arena as actually laid out, so desk offsets agree with what the
        // window draws.
        QVERIFY(installPlans(*fixture->business, arena->width(), arena->height()));
        // Authorize stays disabled until a preview has run, and disables itself again once the
        // grant is given.
        QVERIFY(!item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(activate(item(QStringLiteral("deskPreview"))));
        QVERIFY(item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(activate(item(QStringLiteral("deskAuthorize"))));
        QVERIFY(!item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(sim().value(QStringLiteral("authorized")).toBool());

        // Teasing starts a round, and its button stays disabled while the round is busy.
        QVERIFY(activate(item(QStringLiteral("deskTease"))));
        QVERIFY(busy());
        QVERIFY(!item(QStringLiteral("deskTease"))->isEnabled());

        // While the icon is carried, only that icon follows the stage.
        bool followed = false;
        // The predicate returns true to stop ticking. On any mismatch it stops while still busy,
        // so the !busy() check after the loop fails. Otherwise it stops once the round is over.
        QVERIFY(fixture->tickUntil([&] {
            const QVariantMap stage = sim().value(QStringLiteral("stage")).toMap();
            const QString moving = stage.value(QStringLiteral("iconId")).toString();
            if (busy() && !moving.isEmpty() && stage.contains(QStringLiteral("iconX"))) {
                // Stage coordinates are desk units. They go through drawnAt's scale, and
                // drawnAt(0, 0) adds its margins and shift.
                const QPointF expected = drawnAt(QPoint(0, 0))
                    + QPointF(stage.value(QStringLiteral("iconX")).toDouble() / 1200.0 * (arena->width() - 152),
                              stage.value(QStringLiteral("iconY")).toDouble() / 800.0 * (arena->height() - 158));
                // The moving icon gets a small tolerance for fractional positions, while icons at
                // rest must match exactly.
                if (QLineF(iconItemAt(moving), expected).length() > 0.01)
                    return true;
                for (auto it = home.cbegin(); it != home.cend(); ++it) {
                    if (it.key() != moving && iconItemAt(it.key()) != drawnAt(it.value()))
                        return true;
                }
                followed = true;
            }
            return !busy();
        }));
        QVERIFY(followed);
        QVERIFY(!busy());

        const QMap<QString, QPoint> moved = iconPlaces(sim());
        // After the round, at least one icon sits somewhere new. Every icon, moved or not, is
        // drawn at its new model position.
        QVERIFY(moved != home);
        for (auto it = moved.cbegin(); it != moved.cend(); ++it)
            QCOMPARE(iconItemAt(it.key()), drawnAt(it.value()));
        QVERIFY(sim().value(QStringLiteral("hasRecovery")).toBool());
        QVERIFY(item(QStringLiteral("deskPreviewRecovery"))->isEnabled());
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), sim().value(QStringLiteral("status")).toString());

        // Soothing the pet carries the icon back while the authorization lasts.
        fixture->clocks.advance(1);
        QVERIFY(activate(item(QStringLiteral("deskSoothe"))));
        QVERIFY(fixture->tickUntil([this] { return !busy(); }));
        // The return trip must restore every icon to its exact starting desk position.
        QCOMPARE(iconPlaces(sim()), home);
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), QStringLiteral("模拟图标已核对回到原位。"));
    }

    void closingStopsARunningRound()
    {
        QQuickItem *arena = item(QStringLiteral("simulationArena"));
        QVERIFY(installPlans(*fixture->business, arena->width(), arena->height()));
        QVERIFY(activate(item(QStringLiteral("deskPreview"))));
        QVERIFY(activate(item(QStringLiteral("deskAuthorize"))));
        QVERIFY(activate(item(QStringLiteral("deskTease"))));
        QVERIFY(busy());
        // Closing the window ends the round at once, with no ticking in between.
        window->close();
        QVERIFY(!busy());
    }

    void withoutAPetLifeTheArenaIsEmpty()
    {
        // window is cleared before the fixture is replaced, because it points into the old
        // fixture.
        window = nullptr;
        fixture.reset();
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::NoModels);
        window = fixture->window(QStringLiteral("SimulationWindow.qml"));
        QVERIFY(window);
        // Without models, the status shows its opening hint, and the buttons that need a model
        // stay disabled.
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), QStringLiteral("先预览和允许练习；生气时才会踢动图标。"));
        QVERIFY(!item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(!item(QStringLiteral("deskTease"))->isEnabled());
        QVERIFY(activate(item(QStringLiteral("deskPreview"))));
        // Preview can still be pressed, but the pet item is left without a controller.
        QVERIFY(item(QStringLiteral("simulationPet"))->property("controller").value<QObject *>() == nullptr);
    }
};

QTEST_MAIN(SimulationWindowTest)
#include "tst_simulationwindow.moc"
