// A visit read from a desktop event map and written back: the map QML and the notices read is the
// one the producer made.
#include "social/visit.h"

#include <QTest>

namespace {

// A fixed wall-clock time in milliseconds, passed to Visit::fromEvent as now. The demo message's
// times are built from it, so the message expires at 1800000000000 + 60000 = 1800000060000, the
// same instant as the activity's expiresAt.
const qint64 kWall = 1800000000000;

QVariantMap socialActivity()
{
    // Numbers are stored as doubles, and the equality check below compares every value, so toEvent
    // must give back each field, including both ready flags and localDevice, unchanged.
    return {{QStringLiteral("kind"), QStringLiteral("activity")},
            {QStringLiteral("eventId"), QStringLiteral("a1")},
            {QStringLiteral("sessionId"), QStringLiteral("a1")},
            {QStringLiteral("generation"), QStringLiteral("g1")},
            {QStringLiteral("serverTime"), 1800000000100.0},
            {QStringLiteral("expiresAt"), 1800000060000.0},
            {QStringLiteral("characterId"), QStringLiteral("mipo")},
            {QStringLiteral("senderPetId"), QStringLiteral("0c9a1e52-7d3b-4f4e-8a2c-6b5d4e3f2a10")},
            {QStringLiteral("senderUserId"), QStringLiteral("u1")},
            {QStringLiteral("senderName"), QStringLiteral("小林")},
            {QStringLiteral("petName"), QStringLiteral("小林的咪珀")},
            {QStringLiteral("appearance"), QStringLiteral("classic")},
            {QStringLiteral("actionId"), QStringLiteral("dance_brimo")},
            {QStringLiteral("status"), QStringLiteral("scheduled")},
            {QStringLiteral("invitationStatus"), QStringLiteral("scheduled")},
            {QStringLiteral("startAt"), 1800000003000.0},
            {QStringLiteral("durationMS"), 12375.0},
            {QStringLiteral("localDevice"), true},
            {QStringLiteral("initiatorReady"), true},
            {QStringLiteral("recipientReady"), false}};
}

QVariantMap demoMessage()
{
    return {{QStringLiteral("kind"), QStringLiteral("message")},
            {QStringLiteral("eventId"), QStringLiteral("m1")},
            {QStringLiteral("messageId"), QStringLiteral("m1")},
            {QStringLiteral("senderPetId"), QStringLiteral("local-demo-pet")},
            {QStringLiteral("senderName"), QStringLiteral("演示好友")},
            {QStringLiteral("characterId"), QStringLiteral("mipo")},
            {QStringLiteral("text"), QStringLiteral("今天也要记得喝水呀！")},
            {QStringLiteral("serverTime"), double(kWall)},
            {QStringLiteral("expiresAt"), double(kWall + 60000)},
            {QStringLiteral("localSimulation"), true}};
}

// Returns a changed copy: a valid value is set under the key, while a default QVariant removes the
// key. A null but valid QVariant is still inserted, which lets a row tell an absent field apart
// from a present empty one.
QVariantMap with(QVariantMap map, const QString &key, const QVariant &value)
{
    if (value.isValid())
        map.insert(key, value);
    else
        map.remove(key);
    return map;
}

} // namespace

class TestVisit : public QObject
{
    Q_OBJECT

private slots:
    void aMapComesBackAsItWasMade_data()
    {
        QTest::addColumn<QVariantMap>("event");
        QTest::newRow("a friend's joint dance") << socialActivity();
        // Here startAt stays as a key holding a null value, so the key comparison still expects it
        // back, but the loop below only asks that the returned value be null.
        QTest::newRow("an invitation before its start is fixed")
            << with(with(socialActivity(), QStringLiteral("kind"), QStringLiteral("invitation")),
                    QStringLiteral("startAt"), QVariant(QMetaType::fromType<std::nullptr_t>()));
        QTest::newRow("the demo inbox's message") << demoMessage();
        // The scene's own demo message carries no server time, and gets none on the way.
        QTest::newRow("a message without server time") << with(demoMessage(), QStringLiteral("serverTime"), QVariant());
    }

    void aMapComesBackAsItWasMade()
    {
        QFETCH(QVariantMap, event);
        const std::optional<Visit> visit = Visit::fromEvent(event, kWall);
        QVERIFY(visit);
        const QVariantMap back = visit->toEvent();
        // QVariantMap keys come back sorted, so this checks that the two key sets are equal
        // whatever order the fields were inserted in.
        QCOMPARE(back.keys(), event.keys());
        // Each failing value is reported under its own key, which names the field that did not
        // survive the round trip.
        for (auto it = event.cbegin(); it != event.cend(); ++it) {
            // A start not yet fixed reads as empty, whichever empty the producer used.
            if (it.key() == QLatin1String("startAt") && it.value().isNull())
                QVERIFY2(back.value(it.key()).isNull(), qPrintable(it.key()));
            else
                QVERIFY2(back.value(it.key()) == it.value(), qPrintable(it.key()));
        }
    }
};

QTEST_GUILESS_MAIN(TestVisit)
#include "tst_visit.moc"
