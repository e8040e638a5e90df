/*
 * Checks how PetApp sets a window's caption and caption-text colours through a
 * CaptionColourSystem, here a fake that records each attribute and colour it is given.
 * applyCaptionColours writes two attributes, taken from the window colour or, when high contrast
 * is on or cannot be queried, 0xFFFFFFFF. installSettingsChrome re-applies them on colour changes
 * while the window is visible. It also schedules a re-apply when message 0x001A arrives for that
 * window through the native event filter.
 */
#include "shell/settingschrome.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QQuickWindow>
#include <QTest>

namespace {

class FakeCaptionColours final : public PetApp::CaptionColourSystem
{
public:
    // nullopt models a failed high-contrast query.
    std::optional<bool> highContrast = false;
    QList<QPair<int, quint32>> calls;

    std::optional<bool> highContrastEnabled() override { return highContrast; }
    bool setCaptionAttribute(QWindow *, int attribute, quint32 colourRef) override
    {
        calls.append({attribute, colourRef});
        // Records every call in order and always reports success.
        return true;
    }
};

bool dispatchNative(quintptr handle, quint32 message)
{
    PetApp::NativeWindowMessage msg{handle, message};
    // Returns whether any installed native event filter consumed the message.
    return QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, nullptr);
}

} // namespace

class SettingsChromeTest : public QObject
{
    Q_OBJECT

private slots:
    void colourRule_data()
    {
        QTest::addColumn<int>("highContrast"); // -1: the query fails
        QTest::addColumn<quint32>("caption");
        QTest::addColumn<quint32>("text");
        // Colours are bytes in reverse order: #fbf9f4 becomes 0x00F4F9FB.
        QTest::newRow("normal") << 0 << quint32(0x00F4F9FB) << quint32(0x003B3633);
        QTest::newRow("high contrast") << 1 << 0xFFFFFFFFu << 0xFFFFFFFFu;
        QTest::newRow("query failed") << -1 << 0xFFFFFFFFu << 0xFFFFFFFFu;
    }

    void colourRule()
    {
        QFETCH(int, highContrast);
        QFETCH(quint32, caption);
        QFETCH(quint32, text);
        QQuickWindow window;
        window.setColor(QColor(QStringLiteral("#fbf9f4")));
        FakeCaptionColours system;
        system.highContrast = highContrast < 0 ? std::nullopt : std::optional<bool>(highContrast == 1);
        PetApp::applyCaptionColours(&window, system);
        // Exactly two calls: attribute 35 with the caption colour, then attribute 36 with the text
        // colour.
        const QList<QPair<int, quint32>> expected{{35, caption}, {36, text}};
        QCOMPARE(system.calls, expected);
    }

    void reappliesOnlyWhileVisible()
    {
        QQuickWindow window;
        auto system = std::make_shared<FakeCaptionColours>();
        PetApp::installSettingsChrome(&window, system);
        // Colour changes on a hidden window are ignored.
        window.setColor(Qt::red); // hidden: nothing happens
        QCoreApplication::processEvents();
        QVERIFY(system->calls.isEmpty());

        window.show();
        // Showing applies the colours but possibly through the event loop, hence the polling
        // check; red becomes 0x000000FF.
        QTRY_VERIFY(!system->calls.isEmpty());
        QCOMPARE(system->calls.first(), qMakePair(35, quint32(0x000000FF)));

        system->calls.clear();
        // While visible, a colour change applies synchronously.
        window.setColor(Qt::blue); // applied at once
        QCOMPARE(system->calls.first(), qMakePair(35, quint32(0x00FF0000)));

        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Drains re-applies queued by the show so they are not counted below.
        QCoreApplication::processEvents(); // re-applies scheduled by the show itself
        system->calls.clear();
        // A message for another handle or of another kind schedules nothing.
        QVERIFY(!dispatchNative(quintptr(window.winId()) + 1, 0x001A)); // another window
        QVERIFY(!dispatchNative(quintptr(window.winId()), 0x0010));     // an unrelated message
        QCoreApplication::processEvents();
        QVERIFY(system->calls.isEmpty());

        system->highContrast = true;
        QVERIFY(!dispatchNative(quintptr(window.winId()), 0x001A)); // never consumed
        QVERIFY(system->calls.isEmpty());                            // scheduled, not immediate
        // The scheduled re-apply picks up the new high-contrast answer.
        QTRY_COMPARE(system->calls.value(0), qMakePair(35, 0xFFFFFFFFu));
    }
};

QTEST_MAIN(SettingsChromeTest)
#include "tst_settingschrome.moc"
