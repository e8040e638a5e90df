// The room's settings: the names every reader accepts, the new document's room and the room card's labels.
#include "profile/roomsettings.h"

#include <QTest>

// Every check goes through three entry points: fromNames, the default constructor and choices.
// Results are read back through toMap and the lists that choices returns.
class RoomSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row passes the four names in fromNames' order. The accepted rows use every mode,
    // weather, phase and motion that the card lists. Most refused rows change a single name, so
    // one unknown or differently cased name refuses the whole set.
    void names_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a new room") << "daylight" << "clear" << "day" << "standard" << true;
        QTest::newRow("a fixed stormy dusk") << "fixed" << "rainstorm" << "dusk" << "light" << true;
        QTest::newRow("the weather of a place") << "weather" << "fog" << "night" << "off" << true;
        QTest::newRow("snow at night") << "fixed" << "snow" << "night" << "standard" << true;
        QTest::newRow("a cloudy day") << "fixed" << "cloudy" << "day" << "standard" << true;
        QTest::newRow("a rainy day") << "fixed" << "rain" << "day" << "standard" << true;
        QTest::newRow("unknown mode") << "auto" << "clear" << "day" << "standard" << false;
        QTest::newRow("names are case-sensitive") << "daylight" << "Clear" << "day" << "standard" << false;
        QTest::newRow("no dawn") << "daylight" << "clear" << "dawn" << "standard" << false;
        QTest::newRow("no heavy motion") << "daylight" << "clear" << "day" << "heavy" << false;
        QTest::newRow("nothing") << "" << "" << "" << "" << false;
    }

    void names()
    {
        QFETCH(QString, mode);
        QFETCH(QString, weather);
        QFETCH(QString, phase);
        QFETCH(QString, motion);
        QFETCH(bool, accepted);
        // An empty optional is the only sign of refusal; no partial settings are returned.
        const std::optional<RoomSettings> room = RoomSettings::fromNames(mode, weather, phase, motion);
        QCOMPARE(room.has_value(), accepted);
        // A refused set has no map to compare, so the row ends here.
        if (!room)
            return;
        // The keys of toMap differ from the argument names: weather and phase come back as
        // fixedWeather and fixedPhase. Every accepted name must come back unchanged, even when the
        // mode is not fixed.
        QCOMPARE(room->toMap(), (QVariantMap {{QStringLiteral("mode"), mode}, {QStringLiteral("fixedWeather"), weather},
                                              {QStringLiteral("fixedPhase"), phase}, {QStringLiteral("motion"), motion}}));
    }

    void aNewDocumentFollowsTheDaylight()
    {
        // A default-constructed value must match the first accepted row of names_data, so the
        // default is one of the accepted combinations.
        QCOMPARE(RoomSettings().toMap(), (QVariantMap {{QStringLiteral("mode"), QStringLiteral("daylight")},
                                                       {QStringLiteral("fixedWeather"), QStringLiteral("clear")},
                                                       {QStringLiteral("fixedPhase"), QStringLiteral("day")},
                                                       {QStringLiteral("motion"), QStringLiteral("standard")}}));
    }

    // The room card's buttons in their order, and the captions of the look the room has: a cloudy room's
    // button reads differently from its caption.
    void theCardsLabels()
    {
        const QVariantMap choices = RoomSettings::choices();
        // Turns one choices list into "value=label" strings, so one comparison checks both order
        // and text. A missing key gives an empty list.
        const auto labels = [&choices](const char *key) {
            QStringList list;
            for (const QVariant &choice : choices.value(QLatin1String(key)).toList())
                list.append(choice.toMap().value(QStringLiteral("value")).toString() + QLatin1Char('=')
                            + choice.toMap().value(QStringLiteral("label")).toString());
            return list;
        };
        // QStringList equality is ordered, so these lines also fix the order of the buttons on the
        // card.
        QCOMPARE(labels("modes"), (QStringList {"daylight=跟随昼夜", "fixed=固定氛围", "weather=跟随天气"}));
        QCOMPARE(labels("phases"), (QStringList {"day=白天", "dusk=黄昏", "night=夜晚"}));
        QCOMPARE(labels("weathers"), (QStringList {"clear=晴天", "cloudy=阴天", "rain=雨天", "rainstorm=暴雨",
                                                   "snow=雪天", "fog=雾天"}));
        QCOMPARE(labels("motions"), (QStringList {"standard=标准动态", "light=轻量动态", "off=关闭动态"}));
        // Captions come from separate maps keyed by value, so cloudy's caption can differ from its
        // label in the weathers list.
        QCOMPARE(choices.value(QStringLiteral("weatherCaptions")).toMap().value(QStringLiteral("cloudy")).toString(),
                 QStringLiteral("多云"));
        QCOMPARE(choices.value(QStringLiteral("weatherCaptions")).toMap().value(QStringLiteral("rainstorm")).toString(),
                 QStringLiteral("暴雨"));
        QCOMPARE(choices.value(QStringLiteral("phaseCaptions")).toMap().value(QStringLiteral("dusk")).toString(),
                 QStringLiteral("黄昏"));
    }
};

// Runs without a GUI application, which is enough because only values and maps are compared.
QTEST_GUILESS_MAIN(RoomSettingsTest)
#include "tst_roomsettings.moc"
