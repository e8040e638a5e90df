// The practice desk window on a real pet life: its buttons run a whole round and carry the icon back,
// and the arena draws the icons where the model keeps them.
#include "builtindeskplans.h"
#include "panelfixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

namespace {

// The built-in pack's plans for the arena as the window draws it.
bool installPlans(LocalBusiness &model, const QQuickItem *arena)
{
    // Plans are built from the pack directory for the arena's current pixel size. They are
    // installed only when presentationReady is set, and false comes back if either step fails.
    const DesktopActions::SimulationPlans plans = MipoTest::packDeskPlans(QStringLiteral(MIPO_K7_DIR), arena->width(), arena->height());
    return plans.presentationReady && model.setSimulationPlans(plans.kick, plans.carry, plans.walk, true);
}

// At the window's first size (800 × 650) the arena is 768 × 405 px: the desk's 1200 × 800 units span
// 616 × 247 px from (76, 90), and an icon's 22 × 26 tile starts 11 px left of and 13 px above its point.
QPointF tileAt(const QPointF &desk)
{
    // Tile origin from a desk point: 65 is 76 − 11 and 77 is 90 − 13. Desk (150, 170) gives (65 +
    // 77, 77 + 52.4875) = (142, 129.4875), the notes icon of the first data row.
    return QPointF(65 + desk.x() * 616 / 1200, 77 + desk.y() * 247 / 800);
}

// Turns the model's "icons" list into id → desk point, with coordinates truncated to int. A
// repeated id keeps its last entry, since QMap::insert replaces.
QMap<QString, QPoint> iconPlaces(const QVariantMap &simulation)
{
    QMap<QString, QPoint> places;
    for (const QVariant &value : simulation.value(QStringLiteral("icons")).toList()) {
        const QVariantMap icon = value.toMap();
        places.insert(icon.value(QStringLiteral("id")).toString(),
                      QPoint(icon.value(QStringLiteral("x")).toInt(), icon.value(QStringLiteral("y")).toInt()));
    }
    return places;
}

} // namespace

// init() builds an all-models fixture and opens SimulationWindow.qml before each test. cleanup()
// fails the test on any warning the fixture collected.
class PracticeDeskWindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PanelTest::Fixture> fixture;
    QQuickWindow *window = nullptr;

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    // A fresh snapshot of the model on every call, so predicates inside tickUntil see each tick's
    // state.
    QVariantMap sim() const { return fixture->business->simulation(); }
    bool busy() const { return sim().value(QStringLiteral("busy")).toBool(); }

    // (-1, -1) marks a missing icon item, so a comparison against a drawn tile fails instead of
    // dereferencing null.
    QPointF iconItemAt(const QString &id) const
    {
        QQuickItem *icon = item(QStringLiteral("simulationIcon-") + id);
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

    // The demo icons rest at (150, 170), (500, 170) and (850, 170), the pet at (240, 620); the arena is
    // the window less 16 px margins across and 245 px of text and buttons down.
    void drawsTheDeskIntoItsArena_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QSizeF>("arenaSize");
        QTest::addColumn<QPointF>("notes");
        QTest::addColumn<QPointF>("photos");
        QTest::addColumn<QPointF>("folder");
        QTest::addColumn<QPointF>("pet");
        // 616 × 247 px of desk: x = 76 + x · 616 / 1200, y = 90 + y · 247 / 800.
        QTest::newRow("first size") << QSize(800, 650) << QSizeF(768, 405) << QPointF(142, 129.4875)
                                    << QPointF(321.666667, 129.4875) << QPointF(501.333333, 129.4875)
                                    << QPointF(133.2, 215.425);
        // 496 × 187 px of desk: x = 76 + x · 496 / 1200, y = 90 + y · 187 / 800.
        QTest::newRow("smallest size") << QSize(680, 590) << QSizeF(648, 345) << QPointF(127, 116.7375)
                                       << QPointF(271.666667, 116.7375) << QPointF(416.333333, 116.7375)
                                       << QPointF(109.2, 168.925);
    }

    // The arena size is polled because the resize reaches the layout later. Positions such as
    // 321.666667 are fractional, hence the 0.001 px tolerance. The pet at (240, 620) has its
    // centre at (199.2, 281.425); less half of the 132 px sprite gives (133.2, 215.425).
    void drawsTheDeskIntoItsArena()
    {
        QFETCH(QSize, windowSize);
        QFETCH(QSizeF, arenaSize);
        QFETCH(QPointF, notes);
        QFETCH(QPointF, photos);
        QFETCH(QPointF, folder);
        QFETCH(QPointF, pet);
        window->resize(windowSize);
        QQuickItem *arena = item(QStringLiteral("simulationArena"));
        QTRY_COMPARE(arena->size(), arenaSize);
        const auto near = [](const QPointF &actual, const QPointF &expected) {
            return QLineF(actual, expected).length() < 0.001;
        };
        QVERIFY(near(iconItemAt(QStringLiteral("demo-notes")), notes));
        QVERIFY(near(iconItemAt(QStringLiteral("demo-photos")), photos));
        QVERIFY(near(iconItemAt(QStringLiteral("demo-folder")), folder));
        QQuickItem *icon = item(QStringLiteral("simulationIcon-demo-notes"));
        QCOMPARE(icon->size(), QSizeF(22, 26));
        QQuickItem *sprite = item(QStringLiteral("simulationPet"));
        QCOMPARE(sprite->size(), QSizeF(132, 132));
        QVERIFY(near(sprite->position(), pet));
    }

    void aRoundRunsAndTheIconsComeBack()
    {
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), sim().value(QStringLiteral("status")).toString());
        const QMap<QString, QPoint> home = iconPlaces(sim());
        QVERIFY(!home.isEmpty());
        QQuickItem *arena = item(QStringLiteral("simulationArena"));
        QCOMPARE(arena->size(), QSizeF(768, 405));
        // Every resting icon is drawn exactly at tileAt of its model point.
        for (auto it = home.cbegin(); it != home.cend(); ++it)
            QCOMPARE(iconItemAt(it.key()), tileAt(it.value()));

        // Authorize stays disabled until a preview has run, and is disabled again once
        // authorization is given.
        QVERIFY(installPlans(*fixture->business, arena));
        QVERIFY(!item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(activate(item(QStringLiteral("deskPreview"))));
        QVERIFY(item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(activate(item(QStringLiteral("deskAuthorize"))));
        QVERIFY(!item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(sim().value(QStringLiteral("authorized")).toBool());

        QVERIFY(activate(item(QStringLiteral("deskTease"))));
        QVERIFY(busy());
        QVERIFY(!item(QStringLiteral("deskTease"))->isEnabled());

        // While the icon is carried, only that icon follows the stage.
        bool followed = false;
        // The predicate stops early, returning true, on the first mismatch: either the carried
        // icon is off its stage point by more than 0.01 px, or another icon has left home.
        // Otherwise it stops when the round ends. followed is set only on a matching frame, so a
        // mismatch fails at the checks below.
        QVERIFY(fixture->tickUntil([&] {
            const QVariantMap stage = sim().value(QStringLiteral("stage")).toMap();
            const QString moving = stage.value(QStringLiteral("iconId")).toString();
            if (busy() && !moving.isEmpty() && stage.contains(QStringLiteral("iconX"))) {
                const QPointF expected = tileAt(QPointF(stage.value(QStringLiteral("iconX")).toDouble(),
                                                        stage.value(QStringLiteral("iconY")).toDouble()));
                if (QLineF(iconItemAt(moving), expected).length() > 0.01)
                    return true;
                for (auto it = home.cbegin(); it != home.cend(); ++it) {
                    if (it.key() != moving && iconItemAt(it.key()) != tileAt(it.value()))
                        return true;
                }
                followed = true;
            }
            return !busy();
        }));
        QVERIFY(followed);
        QVERIFY(!busy());

        // After the round the model keeps the icons at new places, the window draws them there,
        // and a recovery becomes available.
        const QMap<QString, QPoint> moved = iconPlaces(sim());
        QVERIFY(moved != home);
        for (auto it = moved.cbegin(); it != moved.cend(); ++it)
            QCOMPARE(iconItemAt(it.key()), tileAt(it.value()));
        QVERIFY(sim().value(QStringLiteral("hasRecovery")).toBool());
        QVERIFY(item(QStringLiteral("deskPreviewRecovery"))->isEnabled());
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), sim().value(QStringLiteral("status")).toString());

        // Soothing the pet carries the icon back while the authorization lasts.
        fixture->clocks.advance(1);
        QVERIFY(activate(item(QStringLiteral("deskSoothe"))));
        QVERIFY(fixture->tickUntil([this] { return !busy(); }));
        // Soothing restores every icon to its starting point.
        QCOMPARE(iconPlaces(sim()), home);
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), QStringLiteral("模拟图标已核对回到原位。"));
    }

    // Closing the window mid-round leaves the model no longer busy.
    void closingStopsARunningRound()
    {
        QVERIFY(installPlans(*fixture->business, item(QStringLiteral("simulationArena"))));
        QVERIFY(activate(item(QStringLiteral("deskPreview"))));
        QVERIFY(activate(item(QStringLiteral("deskAuthorize"))));
        QVERIFY(activate(item(QStringLiteral("deskTease"))));
        QVERIFY(busy());
        window->close();
        QVERIFY(!busy());
    }

    void withoutAPetLifeTheArenaIsEmpty()
    {
        // The window belongs to init()'s fixture, so it is cleared before that fixture is
        // destroyed and replaced with one without models.
        window = nullptr;
        fixture.reset();
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::NoModels);
        window = fixture->window(QStringLiteral("SimulationWindow.qml"));
        QVERIFY(window);
        QCOMPARE(textOf(item(QStringLiteral("deskStatus"))), QStringLiteral("先预览和允许练习；生气时才会踢动图标。"));
        QVERIFY(!item(QStringLiteral("deskAuthorize"))->isEnabled());
        QVERIFY(!item(QStringLiteral("deskTease"))->isEnabled());
        QVERIFY(activate(item(QStringLiteral("deskPreview"))));
        // With no pet life the arena's sprite has no controller, even after a preview.
        QVERIFY(item(QStringLiteral("simulationPet"))->property("controller").value<QObject *>() == nullptr);
    }
};

QTEST_MAIN(PracticeDeskWindowTest)
#include "tst_practicedeskwindow.moc"
