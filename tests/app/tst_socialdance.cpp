// Two copies of the program, each on a data root of its own, under one X server and signed in as
// two friends on one fake social service: one invites the other to dance, the other accepts in the
// visitor bubble, both pets dance the joint dance on the service's clock and both report it
// completed. Then a message visits the second desktop and is read there. The dance is danced once with
// a sound server of the test's own and once with no sound device at all, where the dance plays
// silently. A screenshot of the screen during the dance is kept for a person to look at.
#include "harnessenvironment.h"
#include "fakehttpserver.h"
#include "fakesocialservice.h"
#include "privatesoundserver.h"
#include "social/socialclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kCode = QStringLiteral("246810");

// One copy of the program and the stage lines it printed so far.
struct Side
{
    explicit Side(const QString &sideName) : name(sideName) {}

    QString name;
    QProcess process;
    QHash<QByteArray, QList<QJsonObject>> stages;
    QByteArray output;

    void read()
    {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            output += line + '\n';
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                stages[line.left(colon)].append(QJsonDocument::fromJson(line.mid(colon + 1)).object());
        }
    }
    QJsonObject stage(const QByteArray &name) const { return stages.value(name).value(0); }
};

} // namespace

class SocialDanceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_rowRoot;

    void start(Side &side, quint16 port, const QString &authority, const QString &email, const QString &role)
    {
        const QString home = m_rowRoot + QLatin1Char('/') + side.name;
        side.process.setProcessEnvironment(privateHarnessEnvironment(home));
        side.process.start(QStringLiteral(MIPO_SOCIAL_HARNESS),
                           {QString::number(port), authority, email, kCode, role});
    }

private slots:
    void twoPetsDanceTogether_data()
    {
        QTest::addColumn<bool>("soundDevice");
        QTest::newRow("private sound server") << true;
        QTest::newRow("no sound device") << false;
    }

    void twoPetsDanceTogether()
    {
        QFETCH(bool, soundDevice);
        QVERIFY(m_root.isValid());
        m_rowRoot = m_root.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        // The dancers inherit this process's sound server: the private one, or an address where none listens.
        PrivateSoundServer sound;
        QString error;
        QVERIFY2(sound.exportCase(soundDevice, &error), qPrintable(error));
        FakeSocialService service(PetSocial::SocialClient::defaultServiceUrl());
        QVERIFY(service.start());
        service.setFixedCode(kCode);
        const QString authority = m_root.filePath(QStringLiteral("authority.pem"));
        QFile pem(authority);
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write(service.authorities().first().toPem());
        pem.close();

        Side alice(QStringLiteral("alice"));
        Side bob(QStringLiteral("bob"));
        start(alice, service.port(), authority, QStringLiteral("alice@example.com"), QStringLiteral("invite"));
        start(bob, service.port(), authority, QStringLiteral("bob@example.com"), QStringLiteral("accept"));
        QVERIFY(alice.process.waitForStarted());
        QVERIFY(bob.process.waitForStarted());
        const auto report = [&] {
            return QByteArray("alice:\n") + alice.output + alice.process.readAllStandardError() + "bob:\n" + bob.output
                + bob.process.readAllStandardError();
        };
        const auto until = [&](const std::function<bool()> &done, int ms) {
            return QTest::qWaitFor([&] {
                alice.read();
                bob.read();
                const auto failed = [](const QProcess &process) {
                    return process.state() == QProcess::NotRunning
                        && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
                };
                return done() || failed(alice.process) || failed(bob.process)
                    || (alice.process.state() == QProcess::NotRunning && bob.process.state() == QProcess::NotRunning);
            }, ms) && done();
        };

        QVERIFY2(until([&] { return !alice.stage("signed-in").isEmpty() && !bob.stage("signed-in").isEmpty(); }, 60000),
                 report().constData());
        const QString aliceId = alice.stage("signed-in").value(u"ownerId").toString();
        const QString bobId = bob.stage("signed-in").value(u"ownerId").toString();
        service.makeFriends(aliceId, bobId);

        // Both pets dance: the screen, which shows both desktops, is taken from here so that neither
        // dancer's event loop stalls over it.
        const QString shots = QStringLiteral(MIPO_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(shots);
        const auto started = [](const Side &side) {
            for (const QJsonObject &line : side.stages.value("feedback")) {
                if (line.value(u"kind").toString() == QLatin1String("started"))
                    return true;
            }
            return false;
        };
        QVERIFY2(until([&] { return started(alice) && started(bob); }, 90000), report().constData());
        QElapsedTimer sinceStart;
        sinceStart.start();
        until([&] { return sinceStart.elapsed() > 3000; }, 5000);
        const QString shot = soundDevice ? QStringLiteral("social-dance") : QStringLiteral("social-dance-silent");
        const QString screenshot = shots + QLatin1Char('/') + shot + QStringLiteral(".png");
        QFile::remove(screenshot);
        const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(screenshot);

        const bool finished = until([&] { return !alice.stage("read").isEmpty() && !bob.stage("read").isEmpty(); }, 150000);
        // What both sides printed is kept beside the build with the screenshot.
        QFile log(shots + QLatin1Char('/') + shot + QStringLiteral(".log"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            log.write(report());
        QVERIFY2(finished, report().constData());
        for (Side *side : {&alice, &bob})
            QVERIFY(side->process.state() == QProcess::NotRunning || side->process.waitForFinished(20000));
        alice.read();
        bob.read();
        QCOMPARE(alice.process.exitCode(), 0);
        QCOMPARE(bob.process.exitCode(), 0);

        const QString activityId = alice.stage("invited").value(u"activityId").toString();
        QCOMPARE(bob.stage("accepted").value(u"activityId").toString(), activityId);
        QVERIFY2(service.activityHistory(activityId)
                     == QStringList({QStringLiteral("invited"), QStringLiteral("preparing"), QStringLiteral("scheduled"),
                                     QStringLiteral("completed")}),
                 (service.activityHistory(activityId).join(u',').toUtf8() + '\n' + report()).constData());
        int completions = 0;
        for (const Side *side : {&alice, &bob}) {
            const QJsonObject done = side->stage("done");
            QVERIFY2(done.value(u"status").toString() == QLatin1String("completed"), report().constData());
            QStringList kinds;
            for (const QJsonValue &kind : done.value(u"feedback").toArray())
                kinds.append(kind.toString());
            // Both pets were made ready and started on the common start; neither dance failed. Whichever
            // scene reaches the end first reports it; the other may learn it from the service first.
            QVERIFY2(kinds.mid(0, 2) == QStringList({QStringLiteral("ready"), QStringLiteral("started")})
                         && !kinds.contains(QStringLiteral("failed")) && !kinds.contains(QStringLiteral("cancelled")),
                     qPrintable(side->name + QLatin1Char(' ') + kinds.join(u',')));
            completions += kinds.count(QStringLiteral("completed"));
            const QJsonObject dancing = side->stage("dancing");
            QVERIFY2(dancing.value(u"jointActive").toBool(), report().constData());
            // Sound was wanted on both sides and, with a device, played; without one the sound fails (the
            // back end reports it when it first plays, so at no fixed moment) and the dance goes on silently.
            QVERIFY2(dancing.value(u"audioEnabled").toBool(), report().constData());
            if (soundDevice)
                QVERIFY2(dancing.value(u"audioError").toString().isEmpty(), report().constData());
        }
        QVERIFY(completions >= 1);
        const QJsonObject recipient = service.activityAs(activityId, bobId);
        QVERIFY(recipient.value(u"initiatorStarted").toBool() && recipient.value(u"recipientStarted").toBool());
        QVERIFY(recipient.value(u"initiatorDone").toBool() || recipient.value(u"recipientDone").toBool());

        // The message that followed visited Bob's desktop as plain text and was read there; the service
        // heard of it in this order: claimed, displayed, received, read.
        const QJsonObject visit = bob.stage("visit");
        QCOMPARE(visit.value(u"title").toString(), QStringLiteral("alice 的咪珀"));
        QCOMPARE(visit.value(u"text").toString(), QStringLiteral("<b>记得喝水</b>"));
        QCOMPARE(visit.value(u"textFormat").toInt(), int(Qt::PlainText));
        QStringList receipts;
        for (const FakeHttpRequest &request : service.server().requests()) {
            const QByteArray route = request.route();
            if (route == "/v1/visits/claim" || route == "/v1/visits/displayed")
                receipts.append(QString::fromUtf8(route.mid(11)));
            else if (route == "/v1/messages/receipt")
                receipts.append(request.json().value(u"kind").toString());
        }
        QVERIFY2(receipts.size() == 4 && receipts.first() == QStringLiteral("claim")
                     && receipts.indexOf(QStringLiteral("displayed")) < receipts.indexOf(QStringLiteral("read"))
                     && receipts.indexOf(QStringLiteral("received")) < receipts.indexOf(QStringLiteral("read")),
                 qPrintable(receipts.join(u',')));
        const QJsonObject message = service.messages().first().toObject();
        QVERIFY(!message.value(u"readAt").isNull());
        QCOMPARE(service.displayedMessages(), QStringList{message.value(u"id").toString()});

        QVERIFY(saved);
    }
};

QTEST_MAIN(SocialDanceTest)
#include "tst_socialdance.moc"
