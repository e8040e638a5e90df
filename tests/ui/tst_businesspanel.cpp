// The pet life page on a real pet life: the care buttons reach the model and the page follows it.
#include "panelfixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

// Loads BusinessPanel.qml in a 760 x 2200 panel on a fixture with only the pet life model. Buttons
// are found by objectName and activated, and each result is checked on the LocalBusiness model and
// on the panel's texts.
class BusinessPanelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PanelTest::Fixture> fixture;
    // Points into the current fixture's scene, so tests that replace the fixture clear it first.
    QQuickItem *panel = nullptr;

    QQuickItem *item(const char *name) const { return findItem(panel, QString::fromLatin1(name)); }
    QString mood() const { return fixture->business->mood(); }

    bool load()
    {
        // The tall size leaves room to lay out the whole page, so each button the tests look up
        // can be activated.
        panel = fixture->panel(QStringLiteral("BusinessPanel.qml"), QSize(760, 2200));
        return panel != nullptr;
    }

private slots:
    void init()
    {
        // Each test gets a new pet life, which starts calm.
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::PetLifeOnly);
        QVERIFY(load());
    }

    void cleanup()
    {
        const QStringList warnings = fixture->takeWarnings();
        fixture.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void careButtonsChangeTheMood_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("mood");
        QTest::addColumn<QString>("reply");
        // Each row gives the care buttons to click in order, the mood they should leave, and the
        // reply line shown after the last one.
        QTest::newRow("tease angers") << QStringList {"careTease"} << "angry" << "哼，有点小脾气了。摸摸我就好。";
        // Touching while angry keeps the mood angry, while soothing after a tease brings it back
        // to calm.
        QTest::newRow("touch while angry") << QStringList {"careTease", "careTouch"} << "angry"
                                           << "有点小脾气，想要你摸摸。";
        QTest::newRow("soothe makes up") << QStringList {"careTease", "careSoothe"} << "calm"
                                         << "好啦，摸摸收到，不生气了。";
        QTest::newRow("play") << QStringList {"carePlay"} << "happy" << "陪你舒展一下，轻松一点。";
    }

    void careButtonsChangeTheMood()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, mood);
        QFETCH(QString, reply);
        // Every row starts from the same calm mood and title.
        QCOMPARE(this->mood(), QStringLiteral("calm"));
        QCOMPARE(textOf(item("moodTitle")), QStringLiteral("现在有点平静"));
        for (const QString &name : clicks) {
            // Advancing one second before each click keeps the clicks at distinct times on the
            // stepped clock.
            fixture->clocks.advance(1);
            QVERIFY2(activate(findItem(panel, name)), qPrintable(name));
        }
        QCOMPARE(this->mood(), mood);
        // The title is the fixed prefix plus the model's `moodText()`, so it follows whatever mood
        // the clicks left.
        QCOMPARE(textOf(item("moodTitle")), QStringLiteral("现在有点") + fixture->business->moodText());
        QCOMPARE(textOf(item("careReply")), reply);
        QVERIFY(item("careReply")->isVisible());
        const QVariantMap development = fixture->business->development();
        // The record line combines the temperament and the interaction count from `development()`.
        QCOMPARE(textOf(item("moodRecord")), QStringLiteral("%1 · 留下 %2 次相处记录")
                                                 .arg(development.value(QStringLiteral("temperament")).toString())
                                                 .arg(development.value(QStringLiteral("interactionCount")).toInt()));
        // Teasing waits for a pet that is not angry and a while since the last tease.
        QCOMPARE(item("careTease")->isEnabled(), development.value(QStringLiteral("canTease")).toBool());
        // After any tease the button must be disabled, whatever the other conditions.
        if (clicks.contains(QStringLiteral("careTease")))
            QVERIFY(!item("careTease")->isEnabled());
    }

    void vitalityFollowsTheSliderAndPresets()
    {
        QVERIFY(activate(item("vitalityPreset80")));
        QCOMPARE(fixture->business->development().value(QStringLiteral("vitality")).toInt(), 80);
        QQuickItem *slider = item("vitalitySlider");
        QCOMPARE(slider->property("value").toInt(), 80);
        // A press at a quarter of the track asks for about 25, and the model takes what was asked.
        QSignalSpy requested(slider, SIGNAL(valueRequested(int)));
        // The point lies a quarter of the way along the track, taken as 10 px inside each end; a
        // 220 px slider gives x = 10 + 200 * 0.25 = 60.
        MipoTest::clickItem(slider, QPointF(10 + (slider->width() - 20) * 0.25, slider->height() / 2));
        QCOMPARE(requested.count(), 1);
        const int asked = requested.first().first().toInt();
        // One step of rounding either way is allowed, and the model must store exactly the value
        // requested.
        QVERIFY2(qAbs(asked - 25) <= 1, qPrintable(QString::number(asked)));
        QCOMPARE(fixture->business->development().value(QStringLiteral("vitality")).toInt(), asked);
    }

    void switchesShowTheStoredValues()
    {
        QQuickItem *paused = item("growthPausedSwitch");
        QVERIFY(!paused->property("checked").toBool());
        QVERIFY(activate(paused));
        QVERIFY(fixture->business->development().value(QStringLiteral("growthPaused")).toBool());
        QVERIFY(paused->property("checked").toBool());
        // Paused growth forbids teasing.
        QVERIFY(!item("careTease")->isEnabled());
    }

    void aNewGenerationClosesTheResetConfirmation()
    {
        QQuickItem *confirm = item("confirmReset");
        QVERIFY(!confirm->isVisible());
        QVERIFY(activate(item("resetDevelopment")));
        QVERIFY(confirm->isVisible());
        // A new generation made directly on the model closes the open confirmation; the second
        // round confirms through the panel and must change the generation.
        QVERIFY(fixture->business->resetDevelopment(true));
        QVERIFY(!confirm->isVisible());

        const QString before = fixture->business->generation();
        QVERIFY(activate(item("resetDevelopment")));
        QVERIFY(activate(confirm));
        QVERIFY(fixture->business->generation() != before);
        QVERIFY(!confirm->isVisible());
    }

    void anUnwritableRecordShowsItsErrorAndLocksTheSlider()
    {
        // `panel` belongs to the old fixture's scene, so it is cleared before that fixture is
        // destroyed.
        panel = nullptr;
        fixture.reset();
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::NoModels);
        const QString directory = fixture->temp.path() + QStringLiteral("/business");
        QVERIFY(QDir().mkpath(directory));
        // The file name comes from `fileIdFor` with the same profile and pet ids passed to
        // LocalBusiness below, so the business opens this damaged record.
        QFile damaged(directory + QLatin1Char('/')
                      + LocalBusiness::fileIdFor(QStringLiteral("profile-ui"), QString(), QStringLiteral("pet-ui"))
                      + QStringLiteral(".json"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // With content that is not valid JSON, the business reports itself unwritable.
        damaged.write("{ not json");
        damaged.close();
        fixture->ownBusiness = std::make_unique<LocalBusiness>(directory, QStringLiteral("profile-ui"),
                                                               QStringLiteral("pet-ui"), fixture->clocks.clocks());
        // The fixture owns the business through `ownBusiness`; `business` is a plain pointer to
        // it.
        fixture->business = fixture->ownBusiness.get();
        QVERIFY(!fixture->business->writable());
        // The shell context receives the business and `publish` exposes it to QML before the panel
        // is loaded.
        fixture->shell.localBusiness = fixture->business;
        fixture->publish();
        QVERIFY(load());
        QVERIFY(!item("vitalitySlider")->isEnabled());
        QVERIFY(activate(item("careTouch")));
        // A care click on an unwritable record shows the business error in the reply line, and
        // that error is not empty.
        QCOMPARE(textOf(item("careReply")), fixture->business->error());
        QVERIFY(!fixture->business->error().isEmpty());
    }

    void withoutAPetLifeTheDefaultsShow()
    {
        panel = nullptr;
        fixture.reset();
        // With no models at all, the panel shows its default mood, temperament and zero count, and
        // no reply.
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::NoModels);
        QVERIFY(load());
        QCOMPARE(textOf(item("moodTitle")), QStringLiteral("现在有点平静"));
        QCOMPARE(textOf(item("moodRecord")), QStringLiteral("随和 · 留下 0 次相处记录"));
        QVERIFY(!item("careReply")->isVisible());
    }
};

QTEST_MAIN(BusinessPanelTest)
#include "tst_businesspanel.moc"
