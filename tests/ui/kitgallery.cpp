// Renders each control-kit component under the offscreen platform and writes one PNG per scene,
// so a person can check the drawing. Usage: mipo_kit_gallery [output folder]
#include "qmlharness.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>

namespace {

// One gallery picture. The name becomes the PNG file name, the size is the window the item is
// hosted in, and qml is compiled by the harness. When openDrawer is set, it names the objectName
// of an item that is clicked before the grab.
struct Scene
{
    const char *name;
    QSize size;
    QByteArray qml;
    // Null by default, so scenes built with three values are grabbed without any click; only the
    // drawer scene gives a fourth.
    const char *openDrawer = nullptr;
};

// Raw QML text, not a list, so each name keeps its own quotes and commas. It is pasted over the
// ICONS placeholder of the icons scene: its 24 names in a 6-column grid give 4 rows.
const QByteArray kIconNames = R"("home", "breathing", "shortcuts", "sparkles", "clipboard", "messages",
    "development", "computer", "settings", "eye", "eye-off", "water", "walk", "sunrise", "mood",
    "envelope", "search", "calendar", "left", "right", "pin", "close", "chevrons", "unknown")";

// Builds the scenes in the order their PNGs are written. Each root Rectangle's width and height
// match the scene's QSize, so the grabbed window shows the whole root and nothing around it.
QList<Scene> scenes()
{
    QList<Scene> list;
    // The card scene puts texts, a slider, two switches and a button row inside ProductPaper, to
    // show its padding and spacing with mixed children.
    list.append({"paper", QSize(520, 360), R"(
import QtQuick
Rectangle {
    width: 520; height: 360; color: "#fbf9f4"
    ProductPaper {
        x: 24; y: 24; width: 472
        Text { text: "舒服一点，刚刚好。"; font.pixelSize: 18; font.weight: Font.DemiBold; color: "#33363b" }
        Text { width: parent.width; wrapMode: Text.Wrap; text: "卡片里的内容按列排好，内边距 20，间距 12。"; font.pixelSize: 13; color: "#857d6e" }
        ProductSlider { width: parent.width; sourceValue: 115 }
        ProductSwitch { width: parent.width; label: "减少动态效果"; checked: true }
        ProductSwitch { width: parent.width; label: "音效" }
        Row { spacing: 8
            PreviewButton { label: "保存"; primary: true }
            PreviewButton { label: "取消" }
        }
    }
})"});
    // Off, on, keyboard-focused, disabled and small 32x20 switches. TabFocusReason makes the focus
    // state the one keyboard navigation gives.
    list.append({"switch", QSize(360, 220), R"(
import QtQuick
Rectangle {
    width: 360; height: 220; color: "#fbf9f4"
    Column { x: 24; y: 20; spacing: 14; width: 300
        ProductSwitch { width: parent.width; label: "情绪表达（关）" }
        ProductSwitch { width: parent.width; label: "减少主动招呼（开）"; checked: true }
        ProductSwitch { id: focused; width: parent.width; label: "暂停互动记录（键盘焦点）"; checked: true
            Component.onCompleted: forceActiveFocus(Qt.TabFocusReason) }
        ProductSwitch { width: parent.width; label: "不可用的开关"; enabled: false; checked: true }
        Row { spacing: 16
            ProductSwitch { width: 32; height: 20 }
            ProductSwitch { width: 32; height: 20; checked: true }
        }
    }
})"});
    // Sliders at 75 and at 110 with focus, and a disabled one with its own 0 to 100 range and step
    // 1.
    list.append({"slider", QSize(380, 230), R"(
import QtQuick
Rectangle {
    width: 380; height: 230; color: "#fbf9f4"
    Column { x: 24; y: 16; spacing: 6; width: 320
        Text { text: "桌宠大小 75%"; font.pixelSize: 12; color: "#857d6e" }
        ProductSlider { width: parent.width; sourceValue: 75 }
        Text { text: "桌宠大小 110%（键盘焦点）"; font.pixelSize: 12; color: "#857d6e" }
        ProductSlider { width: parent.width; sourceValue: 110; Component.onCompleted: forceActiveFocus(Qt.TabFocusReason) }
        Text { text: "活泼程度 0–100，不可用"; font.pixelSize: 12; color: "#857d6e" }
        ProductSlider { width: parent.width; minimum: 0; maximum: 100; step: 1; sourceValue: 62; enabled: false }
    }
})"});
    // A selected item, a focused item and an icon-only item at the bottom. It sits at y 644 with
    // height 44, so it ends at 688, inside the 700-high root.
    list.append({"navigation", QSize(100, 700), R"(
import QtQuick
Rectangle {
    width: 100; height: 700; color: "#fbf9f4"
    Column { y: 20; spacing: 6
        ProductNavItem { label: "陪伴"; iconName: "home"; selected: true }
        ProductNavItem { label: "呼吸"; iconName: "breathing" }
        ProductNavItem { label: "快捷方式"; iconName: "shortcuts" }
        ProductNavItem { label: "剪贴板"; iconName: "clipboard" }
        ProductNavItem { label: "好友互动"; iconName: "messages" }
        ProductNavItem { label: "养成"; iconName: "development" }
        ProductNavItem { label: "电脑能力"; iconName: "computer"; Component.onCompleted: forceActiveFocus(Qt.TabFocusReason) }
        ProductNavItem { label: "设置"; iconName: "settings" }
    }
    ProductNavItem { y: 644; height: 44; iconName: "eye"; accessibleLabel: "隐藏桌宠" }
})"});
    // Primary, selected, icon, disabled, text-only, focused and left-aligned buttons, including
    // fixed sizes that override the natural size.
    list.append({"buttons", QSize(520, 260), R"(
import QtQuick
Rectangle {
    width: 520; height: 260; color: "#fbf9f4"
    Column { x: 24; y: 20; spacing: 14
        Row { spacing: 10
            PreviewButton { label: "和咪珀呼吸一会儿"; primary: true; iconName: "breathing"; width: 227; height: 46 }
            PreviewButton { label: "陪咪珀玩一会儿"; primary: true }
        }
        Row { spacing: 10
            PreviewButton { label: "摸摸咪珀" }
            PreviewButton { label: "已开启"; selected: true }
            PreviewButton { label: "检查资源更新"; iconName: "search" }
            PreviewButton { label: "不可用"; enabled: false }
        }
        Row { spacing: 10
            PreviewButton { label: "重置情绪状态…"; textOnly: true }
            PreviewButton { textOnly: true; iconName: "settings"; width: 32; height: 32 }
            PreviewButton { textOnly: true; iconName: "calendar"; label: "09/19"; textColor: "#33363b"; fontSize: 13; width: 72 }
            PreviewButton { label: "焦点"; Component.onCompleted: forceActiveFocus(Qt.TabFocusReason) }
        }
        PreviewButton { label: "靠左对齐的长按钮"; alignLeft: true; iconName: "pin"; width: 300 }
    }
})"});
    // Placeholder only, filled, focused through focusInput() and disabled fields.
    list.append({"fields", QSize(300, 240), R"(
import QtQuick
Rectangle {
    width: 300; height: 240; color: "#fbf9f4"
    Column { x: 24; y: 20; spacing: 14
        PreviewField { placeholder: "输入邮箱地址" }
        PreviewField { text: "mipo@example.test" }
        PreviewField { id: focusedField; placeholder: "验证码"; text: "咪珀 2026"; Component.onCompleted: focusInput() }
        PreviewField { placeholder: "不可用的输入框"; enabled: false }
    }
})"});
    // Kept as a QByteArray template because the names must be pasted in before it is appended.
    // Each name is drawn at 48, 21 and 16 pixels in three colours, with its label.
    QByteArray icons = R"(
import QtQuick
Rectangle {
    width: 640; height: 470; color: "#fbf9f4"
    Grid { x: 16; y: 16; columns: 6; spacing: 10
        Repeater {
            model: [ICONS]
            delegate: Column {
                required property string modelData
                width: 94; spacing: 4
                Row { spacing: 8; anchors.horizontalCenter: parent.horizontalCenter
                    ProductIcon { name: modelData; width: 48; height: 48; color: "#33363b" }
                    Column { spacing: 4; anchors.verticalCenter: parent.verticalCenter
                        ProductIcon { name: modelData; width: 21; height: 21; color: "#f57524" }
                        ProductIcon { name: modelData; width: 16; height: 16; color: "#857d6e" }
                    }
                }
                Text { text: modelData; font.pixelSize: 10; color: "#857d6e"; anchors.horizontalCenter: parent.horizontalCenter }
            }
        }
    }
})";
    // ICONS appears once in the template, in the model line, so this replace touches only that
    // spot.
    icons.replace("ICONS", kIconNames);
    list.append({"icons", QSize(640, 470), icons});
    // Two drawers stay closed, one of them with interaction blocked. The third, named by the
    // fourth value, is clicked open by render; its actions mix ungrouped ones with two titled
    // groups.
    list.append({"drawer", QSize(900, 640), R"(
import QtQuick
Rectangle {
    width: 900; height: 640; color: "#fbf9f4"
    Column { x: 24; y: 24; spacing: 12
        Text { text: "关闭、可用与被挡住的动作抽屉"; font.pixelSize: 12; color: "#857d6e" }
        ProductActionDrawer {
            actions: [{ id: "wave", title: "挥手" }]
        }
        ProductActionDrawer {
            actions: [{ id: "wave", title: "挥手" }]
            interactionBlocked: true
        }
    }
    ProductActionDrawer {
        objectName: "openDrawer"
        x: 576; y: 300
        busy: true
        actions: [
            { id: "wave", title: "挥手" }, { id: "stretch", title: "伸个懒腰" }, { id: "nap", title: "打个盹" },
            { id: "spin", title: "转圈圈", group: "dance" }, { id: "hop", title: "小跳步", group: "dance" },
            { id: "sway", title: "左右摇摆，跟着节拍慢慢晃", group: "dance" },
            { id: "peek", title: "探头", group: "play" }, { id: "roll", title: "打滚", group: "play" }
        ]
        groupTitles: ({ "dance": "跳舞", "play": "玩耍" })
    }
})", "openDrawer"});
    // Placed over a gradient so the translucent film has something to show through. The sizes go
    // down to 100x12, with and without a tail, to test small surfaces.
    list.append({"soapfilm", QSize(520, 260), R"(
import QtQuick
Rectangle {
    width: 520; height: 260
    gradient: Gradient {
        GradientStop { position: 0; color: "#7fa4c4" }
        GradientStop { position: 1; color: "#d9c7a4" }
    }
    SoapFilmSurface { x: 20; y: 20; width: 300; height: 120; tail: true }
    SoapFilmSurface { x: 340; y: 20; width: 160; height: 60 }
    SoapFilmSurface { x: 340; y: 100; width: 160; height: 60; tint: "#f57524" }
    SoapFilmSurface { x: 20; y: 160; width: 90; height: 27 }
    SoapFilmSurface { x: 120; y: 160; width: 100; height: 12; tail: true }
})"});
    return list;
}

// Returns false when the QML does not give an item or the PNG cannot be saved. QML warnings are
// left for the caller to check.
bool render(MipoTest::QmlHarness &harness, const Scene &scene, const QDir &out)
{
    auto *item = qobject_cast<QQuickItem *>(harness.createFromData(scene.qml));
    if (!item)
        return false;
    QQuickWindow *window = harness.host(item, scene.size);
    // The drawer is clicked before the wait, so the grab shows it open.
    if (scene.openDrawer) {
        QQuickItem *drawer = MipoTest::findItem(item, QString::fromLatin1(scene.openDrawer));
        MipoTest::clickItem(drawer);
    }
    // Runs the event loop for 100 ms so the click, the focus changes and the first frames take
    // effect before the grab.
    QTest::qWait(100);
    const QImage image = window->grabWindow();
    return image.save(out.filePath(QString::fromLatin1(scene.name) + QStringLiteral(".png")));
}

// The reminder bubble's root is a window itself. It is cast to QQuickWindow instead of being
// hosted, and fails when the root is not a window or never gets exposed.
bool renderBubble(MipoTest::QmlHarness &harness, const QDir &out)
{
    QObject *bubble = harness.createFromData(R"(
import QtQuick
ProductReminderBubble {
    kind: "water"
    anchorX: 200; anchorY: 420; petSize: 254
    detail: "已经坐了 45 分钟，桌上的水还满着。"
    presentationAllowed: true
    // The offscreen platform has no translucent surfaces: stand in for the desktop behind the bubble.
    color: "#8fb3cf"
})", QStringLiteral("GalleryBubble.qml"));
    auto *window = qobject_cast<QQuickWindow *>(bubble);
    if (!window || !QTest::qWaitForWindowExposed(window))
        return false;
    QTest::qWait(100);
    return window->grabWindow().save(out.filePath(QStringLiteral("reminderbubble.png")));
}

} // namespace

int main(int argc, char **argv)
{
    // A platform set by the caller is kept; offscreen is only the default.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before QGuiApplication and any window exist. The software renderer with an alpha buffer
    // keeps transparent areas transparent in the saved PNGs.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow::setDefaultAlphaBuffer(true);
    QGuiApplication app(argc, argv);
    // The first argument is the output folder; without it, kit-gallery under the working
    // directory.
    const QDir out(app.arguments().value(1, QStringLiteral("kit-gallery")));
    // Exit code 2 tells an unusable folder apart from render failures, which give 1.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 2;
    }
    int failures = 0;
    // A fresh harness for each scene keeps its warning list to that scene alone.
    for (const Scene &scene : scenes()) {
        MipoTest::QmlHarness harness;
        // A scene that saved its PNG but logged QML warnings still counts as a failure. The
        // remaining scenes run either way.
        if (!render(harness, scene, out) || !harness.warnings().isEmpty()) {
            std::fprintf(stderr, "%s failed: %s\n", scene.name, qPrintable(harness.warnings().join(QLatin1Char('\n'))));
            ++failures;
        }
    }
    {
        // The bubble gets its own harness too, after all the scenes.
        MipoTest::QmlHarness harness;
        if (!renderBubble(harness, out) || !harness.warnings().isEmpty()) {
            std::fprintf(stderr, "reminder bubble failed: %s\n", qPrintable(harness.warnings().join(QLatin1Char('\n'))));
            ++failures;
        }
    }
    std::printf("wrote %s\n", qPrintable(out.absolutePath()));
    // 0 only when every scene and the bubble rendered without warnings.
    return failures == 0 ? 0 : 1;
}
