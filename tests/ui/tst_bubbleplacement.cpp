// The speech bubbles beside the pet on a real X server: placed above the pet each time they open, and
// shaped to what they paint, since without a compositor X shows transparent pixels black (the bounding
// shape is cut; the input shape stays whole and follows it).
#include "panelfixture.h"
#include "shell/graph/translucentwindowshapes.h"
#include "x11probe.h"

#include <QTest>

class BubblePlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void aReminderPreviewOpensBesideThePetEveryTime()
    {
        PanelTest::Fixture fixture(PanelTest::Fixture::AllModels, true);
        auto *root = qobject_cast<QQuickWindow *>(
            fixture.harness->create(MipoTest::QmlHarness::uiUrl(QStringLiteral("Main.qml"))));
        QVERIFY(root);
        auto *pet = qobject_cast<QQuickWindow *>(root->property("petSurface").value<QObject *>());
        auto *bubble = root->findChild<QQuickWindow *>(QStringLiteral("reminderBubble"));
        QVERIFY(pet && bubble);
        pet->setPosition(900, 600);
        pet->setProperty("visible", true); // through QML, which otherwise re-applies its own value
        QVERIFY(QTest::qWaitForWindowExposed(pet));
        QTRY_COMPARE(pet->position(), QPoint(900, 600));
        // The three bubbles, the dock's four windows and the quick shortcuts; the breathing window is
        // shaped once it is built.
        const TranslucentWindowShapes shapes(root);
        X11Probe probe;
        QCOMPARE(shapes.count(), 8);

        for (int round = 0; round < 2; ++round) {
            QMetaObject::invokeMethod(root, "previewReminder", Q_ARG(QVariant, QStringLiteral("water")));
            QVERIFY(QTest::qWaitForWindowExposed(bubble));
            // Centred over the pet and just above it.
            const QPointF expected(pet->x() + pet->width() / 2.0 - bubble->width() / 2.0,
                                   pet->y() - bubble->property("bodyHeight").toReal() - 12);
            // Whole pixels of the window system against fractional bindings: within one pixel.
            const auto near = [&] {
                return qAbs(bubble->x() - expected.x()) <= 1 && qAbs(bubble->y() - expected.y()) <= 1;
            };
            QTRY_VERIFY_WITH_TIMEOUT(near(), 3000);
            QVERIFY2(near(), qPrintable(QStringLiteral("round %1: at %2,%3, expected %4,%5").arg(round)
                                            .arg(bubble->x()).arg(bubble->y()).arg(expected.x()).arg(expected.y())));
            // Shaped like the pet window: the rounded corners are not part of the window, the body is.
            const auto takesInput = [&](const QPoint &pixel) {
                const QByteArray footprint = probe.inputFootprint(bubble->winId());
                return footprint.size() == qsizetype(bubble->width()) * bubble->height()
                    && footprint.at(qsizetype(pixel.y()) * bubble->width() + pixel.x()) != 0;
            };
            QTRY_VERIFY(!takesInput(QPoint(0, 0)) && takesInput(QPoint(bubble->width() / 2, bubble->height() / 2)));
            QCOMPARE(probe.shapeFootprint(bubble->winId(), X11Probe::Shape::Input),
                     QByteArray(qsizetype(bubble->width()) * bubble->height(), '\1'));
            root->setProperty("reminderPreview", QString());
            QTRY_VERIFY(!bubble->isVisible());
            QTest::qWait(200);
        }
        fixture.harness->clearWarnings();
    }
};

QTEST_MAIN(BubblePlacementTest)
#include "tst_bubbleplacement.moc"
