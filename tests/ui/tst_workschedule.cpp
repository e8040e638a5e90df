// The schedule editor on a real pet life: edits reach the stored work plan and off-work times.
#include "panelfixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using MipoTest::findItem;
using PanelTest::activate;
using PanelTest::textOf;

// Each slot gets a fresh fixture that holds only a pet life, with the WorkSchedule.qml panel
// loaded into it. Fields are filled by setting their text directly, and buttons are pressed
// through activate. Results are checked three ways: in the in-memory routine, in the JSON state
// file on disk, and in the panel's own items.
class WorkScheduleTest : public QObject
{
    Q_OBJECT

private:
    // Owns the temporary folder, the business object and the panel scene; cleanup resets it after
    // every slot.
    std::unique_ptr<PanelTest::Fixture> fixture;
    QQuickItem *editor = nullptr;

    // Looks items up by object name under the editor; tests rely on a null result to prove that a
    // row is gone.
    QQuickItem *item(const QString &name) const { return findItem(editor, name); }
    // Reads the work plan from the business's in-memory routine, unlike storedPlan, which reads
    // the file on disk.
    QVariantMap plan() const
    {
        return fixture->business->routine().value(QStringLiteral("workPlan")).toMap();
    }
    QVariantList periodsOf(const QVariant &list) const { return list.toList(); }
    // Sets the field's text property directly rather than typing keys; the field name is taken as
    // Latin-1.
    void type(const char *field, const QString &text) { item(QString::fromLatin1(field))->setProperty("text", text); }
    // Yields an empty string while the error text is hidden, so a stale hidden message still
    // compares equal to no error.
    QString error() const
    {
        QQuickItem *text = item(QStringLiteral("scheduleError"));
        return text->isVisible() ? textOf(text) : QString();
    }

    // The plan as saved in the pet life's state file.
    QVariantMap storedPlan() const
    {
        // The state file lives under business/ in the fixture's temp folder, named by
        // LocalBusiness::fileIdFor with "profile-ui", an empty string and "pet-ui".
        QFile file(fixture->temp.path() + QStringLiteral("/business/")
                   + LocalBusiness::fileIdFor(QStringLiteral("profile-ui"), QString(), QStringLiteral("pet-ui"))
                   + QStringLiteral(".json"));
        // Before anything is saved there is no file, and the result is an empty map.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("workPlan")).toObject().toVariantMap();
    }

private slots:
    void init()
    {
        // PetLifeOnly fixture with the panel sized 860 by 900; QVERIFY aborts the slot if the
        // panel failed to load.
        fixture = std::make_unique<PanelTest::Fixture>(PanelTest::Fixture::PetLifeOnly);
        editor = fixture->panel(QStringLiteral("WorkSchedule.qml"), QSize(860, 900));
        QVERIFY(editor);
    }

    void cleanup()
    {
        // Warnings are collected before teardown, and the check comes last, so the fixture is
        // destroyed even when the check fails.
        const QStringList warnings = fixture->takeWarnings();
        // Cleared so no pointer into the destroyed scene survives.
        editor = nullptr;
        fixture.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void aPeriodIsAddedEditedAndSaved()
    {
        type("scheduleStart", QStringLiteral("22:00"));
        type("scheduleEnd", QStringLiteral("06:30"));
        QVERIFY(activate(item(QStringLiteral("scheduleAddPeriod"))));
        QCOMPARE(error(), QString());
        QVariantList periods = plan().value(QStringLiteral("periods")).toList();
        QCOMPARE(periods.size(), 1);
        QVariantMap period = periods.first().toMap();
        // Times are stored as minutes after midnight: 22:00 is 22×60 = 1320 and 06:30 is 6×60+30 =
        // 390. An end earlier than the start is kept as an overnight period, labelled 次日 below.
        QCOMPARE(period.value(QStringLiteral("start")).toInt(), 1320);
        QCOMPARE(period.value(QStringLiteral("end")).toInt(), 390);
        QVERIFY(period.value(QStringLiteral("enabled")).toBool());
        // The id must be a lowercase version-4 UUID without braces.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(period.value(QStringLiteral("id")).toString())
                    .hasMatch());
        QQuickItem *row = item(QStringLiteral("schedulePeriod0"));
        QVERIFY(row);
        // The first child of the row is its time label.
        QCOMPARE(textOf(row->childItems().first()), QStringLiteral("22:00 — 06:30（次日）"));

        QQuickItem *toggle = item(QStringLiteral("schedulePeriodToggle0"));
        QCOMPARE(textOf(toggle), QStringLiteral("启用中"));
        QVERIFY(activate(toggle));
        QCOMPARE(textOf(item(QStringLiteral("schedulePeriodToggle0"))), QStringLiteral("已停用"));
        // Read back from disk to show that the toggle was saved and did not disturb the start
        // time.
        period = storedPlan().value(QStringLiteral("periods")).toList().first().toMap();
        QVERIFY(!period.value(QStringLiteral("enabled")).toBool());
        QCOMPARE(period.value(QStringLiteral("start")).toInt(), 1320);

        // Removing the only period leaves an empty stored list and takes its row out of the panel.
        QVERIFY(activate(item(QStringLiteral("schedulePeriodRemove0"))));
        QVERIFY(storedPlan().value(QStringLiteral("periods")).toList().isEmpty());
        QVERIFY(!item(QStringLiteral("schedulePeriod0")));
    }

    void exceptionsGoToTheirScope_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("overrides");
        // A weekday number lands under weeklyOverrides and a date under dateOverrides, each keyed
        // by the scope text.
        QTest::newRow("weekday") << "3" << "weeklyOverrides";
        QTest::newRow("date") << "2026-10-01" << "dateOverrides";
    }

    void exceptionsGoToTheirScope()
    {
        QFETCH(QString, scope);
        QFETCH(QString, overrides);
        type("scheduleScope", scope);
        QVERIFY(activate(item(QStringLiteral("scheduleAddPeriod"))));
        QCOMPARE(error(), QString());
        QVariantMap stored = storedPlan();
        QVERIFY(stored.value(QStringLiteral("periods")).toList().isEmpty());
        const QVariantList periods = stored.value(overrides).toMap().value(scope).toList();
        QCOMPARE(periods.size(), 1);
        // No times are typed, so the defaults 09:00 and 18:00 are used: 9×60 = 540 and 18×60 =
        // 1080.
        QCOMPARE(periods.first().toMap().value(QStringLiteral("start")).toInt(), 540);
        QCOMPARE(periods.first().toMap().value(QStringLiteral("end")).toInt(), 1080);

        // The default list does not show the exception; clearing removes it.
        type("scheduleScope", QString());
        // With the scope empty the list shows the default periods, which hold none. Clearing is
        // disabled there.
        QVERIFY(!item(QStringLiteral("schedulePeriod0")));
        QVERIFY(!item(QStringLiteral("scheduleClearScope"))->isEnabled());
        type("scheduleScope", scope);
        QVERIFY(item(QStringLiteral("schedulePeriod0")));
        QVERIFY(activate(item(QStringLiteral("scheduleClearScope"))));
        // Clearing deletes the scope's key rather than leaving an empty list.
        QVERIFY(!storedPlan().value(overrides).toMap().contains(scope));
    }

    void badInputIsRefusedWithItsMessage_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("message");
        // Malformed times (equal, hour 24, a one-digit hour) share a message, and so do bad scopes
        // (weekday 8, a word). A well-formed date that does not exist gets a third message.
        QTest::newRow("same times") << "" << "09:00" << "09:00" << "请输入不同的有效起止时间";
        QTest::newRow("hour 24") << "" << "24:00" << "09:00" << "请输入不同的有效起止时间";
        QTest::newRow("one digit") << "" << "9:00" << "18:00" << "请输入不同的有效起止时间";
        QTest::newRow("weekday 8") << "8" << "09:00" << "18:00" << "指定星期数字 1–7，或日期 YYYY-MM-DD";
        QTest::newRow("word") << "monday" << "09:00" << "18:00" << "指定星期数字 1–7，或日期 YYYY-MM-DD";
        QTest::newRow("impossible date") << "2026-02-30" << "09:00" << "18:00" << "这个作息范围或时间格式不可用";
    }

    void badInputIsRefusedWithItsMessage()
    {
        QFETCH(QString, scope);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, message);
        // Taken before anything is typed, so the final comparison proves that a refusal writes
        // nothing.
        const QVariantMap before = storedPlan();
        type("scheduleScope", scope);
        type("scheduleStart", start);
        type("scheduleEnd", end);
        QVERIFY(activate(item(QStringLiteral("scheduleAddPeriod"))));
        QCOMPARE(error(), message);
        QCOMPARE(storedPlan(), before);
    }

    void weekdaysToggle()
    {
        // Buttons count from Sunday as 1, so Monday is 2; Monday starts selected and Sunday does
        // not.
        QQuickItem *sunday = item(QStringLiteral("scheduleWeekday1"));
        QQuickItem *monday = item(QStringLiteral("scheduleWeekday2"));
        QCOMPARE(textOf(sunday), QStringLiteral("周日"));
        QVERIFY(!sunday->property("selected").toBool());
        QVERIFY(monday->property("selected").toBool());
        QVERIFY(activate(sunday));
        QVERIFY(activate(monday));
        // Sunday (1) is appended after the remaining days and Monday (2) is removed, so the stored
        // order is not sorted.
        QCOMPARE(storedPlan().value(QStringLiteral("weekdays")).toList(), (QVariantList {3, 4, 5, 6, 1}));
        QVERIFY(sunday->property("selected").toBool());
        QVERIFY(!monday->property("selected").toBool());
    }

    void offWorkTimes()
    {
        // A one-digit hour is refused here too.
        type("offWorkTime", QStringLiteral("7:30"));
        QVERIFY(activate(item(QStringLiteral("offWorkAdd"))));
        QCOMPARE(error(), QStringLiteral("请输入有效时间"));

        type("offWorkTime", QStringLiteral("17:45"));
        QVERIFY(activate(item(QStringLiteral("offWorkAdd"))));
        QCOMPARE(error(), QString());
        QVariantList times = fixture->business->routine().value(QStringLiteral("offWorkTimes")).toList();
        QCOMPARE(times.size(), 1);
        // Off-work times are stored as separate hour and minute values, not as minutes after
        // midnight.
        QCOMPARE(times.first().toMap().value(QStringLiteral("hour")).toInt(), 17);
        QCOMPARE(times.first().toMap().value(QStringLiteral("minute")).toInt(), 45);
        QCOMPARE(textOf(item(QStringLiteral("offWork0"))->childItems().first()), QStringLiteral("17:45"));

        QVERIFY(activate(item(QStringLiteral("offWorkToggle0"))));
        times = fixture->business->routine().value(QStringLiteral("offWorkTimes")).toList();
        QVERIFY(!times.first().toMap().value(QStringLiteral("enabled")).toBool());
        QVERIFY(activate(item(QStringLiteral("offWorkRemove0"))));
        QVERIFY(fixture->business->routine().value(QStringLiteral("offWorkTimes")).toList().isEmpty());
    }

    void aNewGenerationResetsTheEditor()
    {
        type("scheduleScope", QStringLiteral("monday"));
        type("scheduleStart", QStringLiteral("10:15"));
        QVERIFY(activate(item(QStringLiteral("scheduleAddPeriod"))));
        // "monday" is not an accepted scope, so an error is showing before the reset.
        QVERIFY(!error().isEmpty());
        // A new generation clears the error and returns the fields to their defaults, even after
        // 10:15 was typed.
        QVERIFY(fixture->business->resetDevelopment(true));
        QCOMPARE(error(), QString());
        QCOMPARE(item(QStringLiteral("scheduleScope"))->property("text").toString(), QString());
        QCOMPARE(item(QStringLiteral("scheduleStart"))->property("text").toString(), QStringLiteral("09:00"));
        QCOMPARE(item(QStringLiteral("scheduleEnd"))->property("text").toString(), QStringLiteral("18:00"));
    }
};

// A full application is used because the panel is a QML scene.
QTEST_MAIN(WorkScheduleTest)
#include "tst_workschedule.moc"
