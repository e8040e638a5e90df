/*
 * Tests the QML control kit by creating each control from inline QML or from its file, hosting it
 * in a window, and driving it with clicks, keys and property writes. Each test gets a fresh
 * harness in init, and cleanup fails the test if the harness recorded any warning, so every case
 * also proves its QML printed nothing. The switch and slider are checked as request-only controls:
 * they emit a signal with the value they want, while what they show follows what the owner binds.
 * Visual cases grab the window and count or compare pixels inside an item's scene rectangle.
 * initTestCase turns on the alpha buffer before any window is made.
 */
#include "qmlharness.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using MipoTest::clickItem;
using MipoTest::findItem;

namespace {

// Every pixel of the item's area in the grabbed window that differs from the background.
int paintedPixels(QQuickWindow *window, QQuickItem *item, QColor background)
{
    // Each call grabs the whole window, so the count reflects only what is rendered at that
    // moment; callers that wait for painting poll it through QTRY_VERIFY.
    const QImage image = window->grabWindow();
    // Converts the item's own rectangle to scene coordinates, which is the frame this helper uses
    // to index the grabbed image.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    int count = 0;
    // Both loops are clamped to the image, and the edges are truncated to int: an icon at x 4 and
    // width 48 scans columns 4 to 51, which is 48 columns. An item fully outside the image, or
    // with no area, yields zero.
    for (int y = qMax(0, int(area.top())); y < qMin(image.height(), int(area.bottom())); ++y) {
        for (int x = qMax(0, int(area.left())); x < qMin(image.width(), int(area.right())); ++x) {
            // rgb() drops alpha, so a pixel that matches the background's colour counts as
            // background whatever its alpha.
            if (image.pixelColor(x, y).rgb() != background.rgb())
                ++count;
        }
    }
    return count;
}

QImage grabArea(QQuickWindow *window, QQuickItem *item)
{
    // The rectangle is rounded by toRect(). QImage equality compares size, format and every pixel,
    // so two equal-sized areas compare equal only when they are drawn identically.
    return window->grabWindow().copy(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect());
}

// The first argument of every signal the spy caught, in order.
QVariantList firstArguments(const QSignalSpy &spy)
{
    // Builds the list of each emission's first argument. A spy that caught nothing gives an empty
    // list, which lets data rows state "no request" as QVariantList{}.
    QVariantList seen;
    for (const QList<QVariant> &call : spy)
        seen.append(call.at(0));
    return seen;
}

} // namespace

class ControlKitTest : public QObject
{
    Q_OBJECT

private:
    // One harness per test function: init creates it and cleanup destroys it, so objects and
    // recorded warnings never carry over between cases.
    std::unique_ptr<MipoTest::QmlHarness> harness;

    QQuickItem *scene(const QByteArray &qml, const QSize &size = QSize(400, 300))
    {
        // Returns null when creation fails or when the root is not a QQuickItem; every caller
        // checks the result with QVERIFY before touching it.
        auto *root = qobject_cast<QQuickItem *>(harness->createFromData(qml));
        if (!root)
            return nullptr;
        // Hosting puts the root in a window of the given size, which clicks, key clicks, focus and
        // window grabs all need.
        harness->host(root, size);
        return root;
    }

private slots:
    void initTestCase()
    {
        // Runs once before any test window exists, so every window created later gets an alpha
        // channel.
        QQuickWindow::setDefaultAlphaBuffer(true);
    }

    void init()
    {
        harness = std::make_unique<MipoTest::QmlHarness>();
    }

    void cleanup()
    {
        // The warnings are read before the harness is destroyed, and the harness is reset before
        // the check, so a failing check still releases it.
        const QStringList warnings = harness->warnings();
        harness.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The guard every other case relies on: QML errors and plain Qt warnings both reach the harness.
    void harnessRecordsWarnings()
    {
        // A binding to an unknown name still creates the object; the error only appears as a
        // warning, which is polled for because it may be recorded after creation returns.
        QVERIFY(harness->createFromData("import QtQuick\nItem { width: noSuchName }"));
        QTRY_VERIFY(harness->warnings().join(QLatin1Char(' ')).contains(QLatin1String("noSuchName")));
        // Cleared so the next comparison sees only the plain qWarning.
        harness->clearWarnings();
        qWarning("plain warning");
        // The exact list proves an ordinary Qt warning is recorded verbatim and alone.
        QCOMPARE(harness->warnings(), QStringList{QStringLiteral("plain warning")});
        // An unknown type makes creation fail and return null, and it leaves more than one
        // warning.
        QVERIFY(!harness->createFromData("import QtQuick\nNoSuchType {}"));
        QVERIFY(harness->warnings().size() > 1);
        // These warnings were provoked on purpose; clearing them keeps cleanup from failing this
        // test.
        harness->clearWarnings();
    }

    // Each file of the kit loads on its own with its defaults and prints nothing.
    void loadsWithoutWarnings_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *file : {"ProductText.qml", "ProductPaper.qml", "ProductSwitch.qml", "ProductSlider.qml",
                                 "ProductNavItem.qml", "PreviewButton.qml", "PreviewField.qml", "ProductIcon.qml",
                                 "ProductActionDrawer.qml", "ProductReminderBubble.qml", "SoapFilmSurface.qml"})
            QTest::newRow(file) << QString::fromLatin1(file);
    }

    void loadsWithoutWarnings()
    {
        QFETCH(QString, file);
        // Created from its file with no initial properties, so only the file's defaults are
        // exercised.
        QObject *object = harness->create(MipoTest::QmlHarness::uiUrl(file));
        QVERIFY(object);
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            // Items with no implicit size still get at least 40 by 40, so there is an area to
            // render.
            item->setSize(QSizeF(qMax<qreal>(item->implicitWidth(), 40), qMax<qreal>(item->implicitHeight(), 40)));
            QQuickWindow *window = harness->host(item, QSize(420, 300));
            // Grabbing forces a render, so warnings raised only while painting also reach cleanup.
            window->grabWindow();
        }
    }

    void themeValues()
    {
        // One theme for the whole interface: every file that reads it reads the same instance.
        const QByteArray reader = "import QtQuick\nQtObject { readonly property QtObject theme: ProductTheme }";
        QObject *first = harness->createFromData(reader);
        // The second reader is created under another file name, so the two readers are distinct
        // components; comparing the theme pointers then shows both see the same object.
        QObject *second = harness->createFromData(reader, QStringLiteral("OtherScene.qml"));
        QVERIFY(first && second);
        QObject *theme = first->property("theme").value<QObject *>();
        QVERIFY(theme);
        QCOMPARE(second->property("theme").value<QObject *>(), theme);
        QCOMPARE(theme->property("ink").value<QColor>(), QColor(QStringLiteral("#33363b")));
        QCOMPARE(theme->property("accent").value<QColor>(), QColor(QStringLiteral("#f57524")));
        QCOMPARE(theme->property("canvas").value<QColor>(), QColor(QStringLiteral("#fbf9f4")));
        // Eight hex digits are read by QColor as alpha first: paper is white with alpha 0xd4.
        QCOMPARE(theme->property("paper").value<QColor>(), QColor(QStringLiteral("#d4ffffff")));
        // accentSoft is the accent colour with alpha 0x1f.
        QCOMPARE(theme->property("accentSoft").value<QColor>(), QColor(QStringLiteral("#1ff57524")));
        QCOMPARE(theme->property("paperRadius").toInt(), 19);
    }

    // The switch asks for the opposite state and shows only what its owner binds.
    void switchRequests_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QVariantList>("requests");
        // Each enabled row expects exactly one request, always the opposite of the current checked
        // state.
        QTest::newRow("click off") << false << true << "click" << QVariantList{true};
        QTest::newRow("click on") << true << true << "click" << QVariantList{false};
        QTest::newRow("space") << false << true << "space" << QVariantList{true};
        QTest::newRow("return") << true << true << "return" << QVariantList{false};
        // Disabled rows expect no emission at all, whether the input is a click or a key.
        QTest::newRow("disabled click") << false << false << "click" << QVariantList{};
        QTest::newRow("disabled space") << false << false << "space" << QVariantList{};
    }

    void switchRequests()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QString, input);
        QFETCH(QVariantList, requests);
        // The owner binds checked to its modelValue but ignores toggleRequested, so any visible
        // change would have to come from the switch itself.
        QQuickItem *root = scene(R"(
import QtQuick
Item {
    width: 300; height: 60
    property bool modelValue: false
    ProductSwitch { objectName: "switch"; width: 200; label: "音效"; checked: parent.modelValue }
})");
        QVERIFY(root);
        // Written after creation; the binding carries it into the switch's checked.
        root->setProperty("modelValue", checked);
        QQuickItem *control = findItem(root, QStringLiteral("switch"));
        control->setEnabled(enabled);
        // Key clicks are sent to the window, so the control needs active focus to receive them.
        control->forceActiveFocus();
        QSignalSpy spy(control, SIGNAL(toggleRequested(bool)));
        if (input == QLatin1String("click"))
            clickItem(control);
        else
            QTest::keyClick(control->window(), input == QLatin1String("space") ? Qt::Key_Space : Qt::Key_Return);
        // The whole list is compared, so a second emission or a wrong value both fail.
        QCOMPARE(firstArguments(spy), requests);
        // The request changes nothing by itself.
        QCOMPARE(control->property("checked").toBool(), checked);
    }

    void switchFollowsOwner()
    {
        // Here the owner writes each request back into modelValue, closing the loop the previous
        // test left open.
        QQuickItem *root = scene(R"(
import QtQuick
Item {
    width: 300; height: 60
    property bool modelValue: false
    ProductSwitch { objectName: "switch"; label: "音效"; checked: parent.modelValue
        onToggleRequested: function(next) { parent.modelValue = next } }
})");
        QVERIFY(root);
        QQuickItem *control = findItem(root, QStringLiteral("switch"));
        QQuickItem *knob = findItem(control, QStringLiteral("switchKnob"));
        // The knob sits at x 2 when off and at x 14 when on.
        QCOMPARE(knob->x(), 2.0);
        clickItem(control);
        QCOMPARE(root->property("modelValue").toBool(), true);
        QCOMPARE(control->property("checked").toBool(), true);
        QCOMPARE(knob->x(), 14.0);
        // A click also gives the switch active focus, so keys work right after it.
        QVERIFY(control->hasActiveFocus());
        // Writing the owner's value directly moves the knob back without any input, which shows
        // the knob tracks the binding.
        root->setProperty("modelValue", false);
        QCOMPARE(knob->x(), 2.0);
        // Caption + 44 wide with a label, 32 without, always 24 high.
        QCOMPARE(control->implicitHeight(), 24.0);
        control->setProperty("label", QString());
        QCOMPARE(control->implicitWidth(), 32.0);
    }

    // The slider snaps, clamps and asks; it never writes the owner's value.
    void sliderRequests_data()
    {
        QTest::addColumn<int>("sourceValue");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QVariantList>("requests");
        QTest::addColumn<int>("shownValue");
        // The rows expect values in steps of 5: 87 becomes 85, and Left from 100 asks for 95.
        QTest::newRow("value 87 snaps to 85") << 100 << true << "value:87" << QVariantList{85} << 85;
        // Out-of-range values are clamped to the bounds: 171 asks for 140.
        QTest::newRow("value beyond maximum") << 100 << true << "value:171" << QVariantList{140} << 140;
        // Writing the value the source already has emits nothing.
        QTest::newRow("value equal to source") << 100 << true << "value:100" << QVariantList{} << 100;
        // Presses and keys emit a request but leave the shown value at the source, because no
        // owner writes the request back.
        QTest::newRow("press far right") << 100 << true << "press:319" << QVariantList{140} << 100;
        QTest::newRow("press far left") << 100 << true << "press:0" << QVariantList{75} << 100;
        QTest::newRow("press in the middle") << 100 << true << "press:160" << QVariantList{110} << 100;
        QTest::newRow("home") << 100 << true << "key:home" << QVariantList{75} << 100;
        QTest::newRow("end") << 100 << true << "key:end" << QVariantList{140} << 100;
        QTest::newRow("left") << 100 << true << "key:left" << QVariantList{95} << 100;
        // At the maximum, Right still emits 140 even though it equals the source, unlike the value
        // path, which stays silent on an equal value.
        QTest::newRow("right at the top") << 140 << true << "key:right" << QVariantList{140} << 140;
        // A source above the maximum is treated as clamped first: Left from 150 asks for 140, not
        // 145.
        QTest::newRow("left from an old large value") << 150 << true << "key:left" << QVariantList{140} << 150;
        QTest::newRow("disabled press") << 100 << false << "press:319" << QVariantList{} << 100;
        QTest::newRow("disabled home") << 100 << false << "key:home" << QVariantList{} << 100;
        // Disabled, a direct write is shown unsnapped (87) and asks for nothing.
        QTest::newRow("disabled value") << 100 << false << "value:87" << QVariantList{} << 87;
    }

    void sliderRequests()
    {
        QFETCH(int, sourceValue);
        QFETCH(bool, enabled);
        QFETCH(QString, input);
        QFETCH(QVariantList, requests);
        QFETCH(int, shownValue);
        QQuickItem *root = scene(R"(
import QtQuick
Item {
    width: 360; height: 60
    ProductSlider { objectName: "slider"; width: 320; minimum: 75; maximum: 140 }
})");
        QVERIFY(root);
        QQuickItem *slider = findItem(root, QStringLiteral("slider"));
        slider->setProperty("sourceValue", sourceValue);
        slider->setEnabled(enabled);
        slider->forceActiveFocus();
        QSignalSpy spy(slider, SIGNAL(valueRequested(int)));
        // The text after the colon: "key:home" gives "home", "press:319" gives "319".
        const QString argument = input.section(QLatin1Char(':'), 1);
        if (input.startsWith(QLatin1String("value:"))) {
            // Writing the value property directly stands for the control changing its own value.
            slider->setProperty("value", argument.toInt());
        } else if (input.startsWith(QLatin1String("press:"))) {
            // The press lands at the given x, halfway down the slider.
            clickItem(slider, QPointF(argument.toInt(), slider->height() / 2));
        } else {
            // Any argument other than home, end or left maps to Right.
            const Qt::Key key = argument == QLatin1String("home") ? Qt::Key_Home
                    : argument == QLatin1String("end")            ? Qt::Key_End
                    : argument == QLatin1String("left")           ? Qt::Key_Left
                                                                  : Qt::Key_Right;
            QTest::keyClick(slider->window(), key);
        }
        QCOMPARE(firstArguments(spy), requests);
        QCOMPARE(slider->property("value").toInt(), shownValue);
    }

    void sliderFollowsSource()
    {
        QQuickItem *root = scene(R"(
import QtQuick
Item {
    width: 360; height: 60
    ProductSlider { objectName: "slider"; width: 320; minimum: 75; maximum: 140 }
})");
        QVERIFY(root);
        QQuickItem *slider = findItem(root, QStringLiteral("slider"));
        QQuickItem *knob = findItem(slider, QStringLiteral("sliderKnob"));
        QSignalSpy spy(slider, SIGNAL(valueRequested(int)));
        // A source beyond the maximum is shown as is (150), but the knob stops at the end of its
        // 300-pixel travel.
        slider->setProperty("sourceValue", 150);
        QCOMPARE(slider->property("value").toInt(), 150);
        QCOMPARE(knob->x(), 2.0 + 300.0);
        slider->setProperty("sourceValue", 75);
        QCOMPARE(knob->x(), 2.0);
        slider->setProperty("sourceValue", 120);
        QCOMPARE(slider->property("value").toInt(), 120);
        // Source changes, however large, never emit a request.
        QCOMPARE(spy.count(), 0);
        // A drag asks once per new value, not once per pixel.
        QQuickWindow *window = slider->window();
        // The drag starts 10 pixels in from the slider's left edge, at y 17.
        const QPoint start = slider->mapToScene(QPointF(10, 17)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
        // Twenty moves of one pixel each.
        for (int dx = 1; dx <= 20; ++dx)
            QTest::mouseMove(window, start + QPoint(dx, 0));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(20, 0));
        // The press asks for 75, and the 20-pixel drag crosses only into 80, so each new snapped
        // value is requested once and repeated values are not re-emitted.
        QCOMPARE(firstArguments(spy), (QVariantList{75, 80}));
    }

    // Navigation items and buttons: click, Return and Space activate while enabled, never while disabled.
    void activation_data()
    {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("activations");
        // Four variants, each run with three inputs both enabled and disabled, give 24 rows.
        const QList<QByteArray> controls{"ProductNavItem { label: \"陪伴\" }",
                                         "PreviewButton { label: \"摸摸咪珀\" }",
                                         "PreviewButton { label: \"陪咪珀玩一会儿\"; primary: true; iconName: \"breathing\" }",
                                         "PreviewButton { textOnly: true; iconName: \"settings\"; width: 32; height: 32 }"};
        for (const QByteArray &control : controls) {
            // The row name takes the type name before the first space and up to 30 bytes from the
            // brace; the label part keeps the three PreviewButton rows apart.
            const QByteArray name = control.left(control.indexOf(' '));
            const QByteArray label = control.mid(control.indexOf('{'), 30);
            for (const char *input : {"click", "return", "space"}) {
                QTest::newRow(name + " " + label + " " + input + " enabled") << control << true << input << 1;
                QTest::newRow(name + " " + label + " " + input + " disabled") << control << false << input << 0;
            }
        }
    }

    void activation()
    {
        QFETCH(QByteArray, control);
        QFETCH(bool, enabled);
        QFETCH(QString, input);
        QFETCH(int, activations);
        QByteArray qml = "import QtQuick\nItem { width: 300; height: 120\n";
        // Each control string has exactly one "{ ", so this inserts the objectName and position
        // right after the opening brace.
        qml += control.replace("{ ", "{ objectName: \"control\"; x: 20; y: 20; ");
        qml += "\n}";
        QQuickItem *root = scene(qml);
        QVERIFY(root);
        QQuickItem *item = findItem(root, QStringLiteral("control"));
        item->setEnabled(enabled);
        // Focus is needed for the Return and Space rows.
        item->forceActiveFocus();
        QSignalSpy spy(item, SIGNAL(activated()));
        if (input == QLatin1String("click"))
            clickItem(item);
        else
            QTest::keyClick(item->window(), input == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Space);
        QCOMPARE(spy.count(), activations);
        // Disabled controls are dimmed to 0.45 opacity.
        QCOMPARE(item->opacity(), enabled ? 1.0 : 0.45);
    }

    void buttonLook_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("radius");
        // "#0b000000" is black with alpha 0x0b. The primary row is the only one at height 40 and
        // radius 18.
        QTest::newRow("plain") << QByteArray("label: \"取消\"") << QColor("#0b000000") << QColor("#33363b") << 32 << 9;
        QTest::newRow("primary") << QByteArray("label: \"保存\"; primary: true") << QColor("#f57524") << QColor("#ffffff")
                                 << 40 << 18;
        QTest::newRow("selected") << QByteArray("label: \"已开启\"; selected: true") << QColor("#1ff57524")
                                  << QColor("#f57524") << 32 << 9;
        QTest::newRow("text only") << QByteArray("label: \"回到今天\"; textOnly: true") << QColor(Qt::transparent)
                                   << QColor("#f57524") << 32 << 9;
    }

    void buttonLook()
    {
        QFETCH(QByteArray, properties);
        QFETCH(QColor, fill);
        QFETCH(QColor, text);
        QFETCH(int, height);
        QFETCH(int, radius);
        QQuickItem *root = scene("import QtQuick\nItem { width: 300; height: 100\nPreviewButton { objectName: \"button\"; "
                                 + properties + " } }");
        QVERIFY(root);
        QQuickItem *button = findItem(root, QStringLiteral("button"));
        // Comparing rgba() values checks alpha too and ignores how each colour is specified, so
        // the transparent fill matches any fully transparent colour.
        QCOMPARE(button->property("color").value<QColor>().rgba(), fill.rgba());
        QCOMPARE(button->property("textColor").value<QColor>(), text);
        QCOMPARE(button->height(), qreal(height));
        QCOMPARE(button->property("radius").toInt(), radius);
        // Even a short label leaves the button at least 32 wide.
        QVERIFY(button->width() >= 32);
    }

    void navItemSelection()
    {
        QQuickItem *root = scene(R"(
import QtQuick
Item {
    width: 120; height: 100
    ProductNavItem { objectName: "nav"; label: "设置"; iconName: "settings" }
})");
        QVERIFY(root);
        QQuickItem *nav = findItem(root, QStringLiteral("nav"));
        QQuickItem *plate = findItem(nav, QStringLiteral("navPlate"));
        // No size is set in the QML, so these are the item's own implicit sizes.
        QCOMPARE(nav->size(), QSizeF(100, 70));
        QCOMPARE(plate->size(), QSizeF(68, 60));
        // The pointer is placed right of the item's 100-pixel width, so no hover tint is on the
        // plate.
        QTest::mouseMove(nav->window(), QPoint(110, 95));
        QCOMPARE(plate->property("color").value<QColor>().alpha(), 0);
        nav->setProperty("selected", true);
        // Selection tints the plate with the theme's accentSoft and turns the foreground to the
        // accent.
        QCOMPARE(plate->property("color").value<QColor>(), QColor(QStringLiteral("#1ff57524")));
        QCOMPARE(nav->property("foreground").value<QColor>(), QColor(QStringLiteral("#f57524")));
    }

    void fieldInput()
    {
        QQuickItem *root = scene(R"(
import QtQuick
Item {
    width: 300; height: 100
    PreviewField { objectName: "field"; x: 20; y: 20; placeholder: "输入邮箱地址"; maximumLength: 8 }
})");
        QVERIFY(root);
        QQuickItem *field = findItem(root, QStringLiteral("field"));
        QQuickItem *placeholder = findItem(field, QStringLiteral("fieldPlaceholder"));
        QQuickItem *input = findItem(field, QStringLiteral("fieldInput"));
        QSignalSpy accepted(field, SIGNAL(accepted()));
        QVERIFY(placeholder->isVisible());
        // Called by name, so focusInput must be invokable from C++.
        QMetaObject::invokeMethod(field, "focusInput");
        QVERIFY(input->hasActiveFocus());
        // While the input has focus, the border takes the accent colour.
        QCOMPARE(field->property("border").value<QObject *>()->property("color").value<QColor>(),
                 QColor(QStringLiteral("#f57524")));
        // Seventeen characters are typed; maximumLength 8 keeps only the first eight.
        for (char c : QByteArray("mipo@example.test"))
            QTest::keyClick(field->window(), c);
        QCOMPARE(field->property("text").toString(), QStringLiteral("mipo@exa"));
        QVERIFY(!placeholder->isVisible());
        // Return while the input has focus emits accepted once.
        QTest::keyClick(field->window(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        // Clearing the text from outside brings the placeholder back.
        field->setProperty("text", QString());
        QVERIFY(placeholder->isVisible());
        field->setEnabled(false);
        QCOMPARE(field->property("color").value<QColor>(), QColor(QStringLiteral("#eeeeea")));
    }

    void paperLayout()
    {
        QQuickItem *root = scene(R"(
import QtQuick
Item {
    width: 400; height: 300
    ProductPaper {
        objectName: "paper"; width: 300; padding: 18
        Rectangle { objectName: "first"; width: parent.width; height: 30 }
        Rectangle { objectName: "second"; width: 10; height: 20 }
    }
})");
        QVERIFY(root);
        QQuickItem *paper = findItem(root, QStringLiteral("paper"));
        QQuickItem *first = findItem(paper, QStringLiteral("first"));
        QQuickItem *second = findItem(paper, QStringLiteral("second"));
        // Padding 18 on each side leaves 300 − 36 = 264 for the child.
        QCOMPARE(first->width(), 300.0 - 36);
        QCOMPARE(first->mapToItem(paper, QPointF(0, 0)), QPointF(18, 18));
        // The second child starts below the first plus a 12-pixel gap: 18 + 30 + 12 = 60.
        QCOMPARE(second->mapToItem(paper, QPointF(0, 0)), QPointF(18, 18 + 30 + 12));
        // The implicit height is both children, one gap and the top and bottom padding: 30 + 12 +
        // 20 + 36 = 98.
        QCOMPARE(paper->implicitHeight(), 30.0 + 12 + 20 + 36);
        QCOMPARE(paper->property("radius").toInt(), 19);
    }

    // Every name of the icon table has its own drawing; only unknown names fall back to the circle.
    void iconsHaveTheirOwnDrawing_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"home", "breathing", "shortcuts", "sparkles", "clipboard", "messages", "development",
                                 "computer", "settings", "eye", "eye-off", "water", "walk", "sunrise", "mood", "envelope",
                                 "search", "calendar", "left", "right", "pin", "close", "chevrons"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void iconsHaveTheirOwnDrawing()
    {
        QFETCH(QString, name);
        QQuickItem *root = scene(R"(
import QtQuick
Rectangle {
    width: 120; height: 60; color: "white"
    ProductIcon { objectName: "icon"; x: 4; y: 4; width: 48; height: 48; color: "black" }
    ProductIcon { objectName: "fallback"; x: 64; y: 4; width: 48; height: 48; color: "black"; name: "no-such-icon" }
})");
        QVERIFY(root);
        QQuickItem *icon = findItem(root, QStringLiteral("icon"));
        QQuickItem *fallback = findItem(root, QStringLiteral("fallback"));
        // The name is set after creation, so every row renders the same scene and only the drawing
        // differs.
        icon->setProperty("name", name);
        QQuickWindow *window = root->window();
        // More than 40 non-white pixels in the 48 by 48 area; polled because painting may come
        // after the property change.
        QTRY_VERIFY(paintedPixels(window, icon, Qt::white) > 40);
        // Both icons are 48 by 48, so the grabbed areas can be compared pixel for pixel with the
        // fallback drawing.
        QVERIFY(grabArea(window, icon) != grabArea(window, fallback));
    }

    void iconFollowsColourAndSize()
    {
        QQuickItem *root = scene(R"(
import QtQuick
Rectangle {
    width: 100; height: 100; color: "white"
    ProductIcon { objectName: "icon"; name: "close"; color: "red" }
})");
        QVERIFY(root);
        QQuickItem *icon = findItem(root, QStringLiteral("icon"));
        // With no size given, the icon is 24 by 24.
        QCOMPARE(icon->size(), QSizeF(24, 24));
        QQuickWindow *window = root->window();
        // The close cross passes through the centre of its grid.
        QTRY_COMPARE(window->grabWindow().pixelColor(12, 12).red(), 255);
        icon->setProperty("color", QColor(Qt::blue));
        icon->setSize(QSizeF(96, 96));
        // After growing to 96, the centre moves to (48, 48) and takes the new colour.
        QTRY_COMPARE(window->grabWindow().pixelColor(48, 48), QColor(Qt::blue));
        // The old centre is now white, which shows the drawing was scaled with the item and not
        // just recoloured.
        QCOMPARE(window->grabWindow().pixelColor(12, 12), QColor(Qt::white));
    }

    void soapFilmPaintsOnlyWhenLargeEnough_data()
    {
        QTest::addColumn<bool>("tail");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("painted");
        // With a tail, height 12 paints nothing while 13 does, and these rows pin that boundary.
        QTest::newRow("tail, height 12") << true << 200 << 12 << false;
        QTest::newRow("tail, height 13") << true << 200 << 13 << true;
        QTest::newRow("no tail, height 2") << false << 200 << 2 << false;
        QTest::newRow("no tail, height 27") << false << 90 << 27 << true;
        QTest::newRow("width 2") << false << 2 << 60 << false;
        QTest::newRow("bubble") << true << 300 << 120 << true;
    }

    void soapFilmPaintsOnlyWhenLargeEnough()
    {
        QFETCH(bool, tail);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, painted);
        QQuickItem *root = scene(R"(
import QtQuick
Rectangle {
    width: 340; height: 160; color: "black"
    SoapFilmSurface { objectName: "film"; x: 10; y: 10 }
})");
        QVERIFY(root);
        QQuickItem *film = findItem(root, QStringLiteral("film"));
        film->setProperty("tail", tail);
        film->setSize(QSizeF(width, height));
        QQuickWindow *window = root->window();
        // Painting can be polled for; its absence cannot, so the negative rows wait 50 ms and then
        // expect zero.
        if (painted) {
            QTRY_VERIFY(paintedPixels(window, film, Qt::black) > 0);
        } else {
            QTest::qWait(50);
            QCOMPARE(paintedPixels(window, film, Qt::black), 0);
        }
    }
};

QTEST_MAIN(ControlKitTest)
#include "tst_controlkit.moc"
