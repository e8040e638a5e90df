/*
 * Runs a separate client process on a saved profile and holds the service's reply to the first
 * message send. The process is killed once it has queued three messages. The same profile is then
 * reopened in this process, and the test checks that the restored outbox drains and leaves one
 * service record per client id, including the message whose request the service had already taken.
 */
#include "socialrig.h"

#include <QtCore/QProcess>
#include <QTest>

using PetSocial::SocialClient;

// The process dies with messages queued, the first of them already taken by the service but not
// yet answered: after a restart every message is delivered exactly once.
class TestOutboxRestart : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileQueued();
};

void TestOutboxRestart::killedWhileQueued()
{
    SocialRig rig;
    QVERIFY(rig.started);
    const SocialRig::Profile profile = rig.newProfile();
    auto client = rig.client(profile);
    QVERIFY(rig.signIn(*client, QStringLiteral("sender@example.com")));
    const QString friendId = rig.befriend(*client);
    QVERIFY(rig.sync(*client));
    // The in-process client is destroyed before the child process opens the same profile.
    client.reset();

    const QString pem = rig.root.filePath(QStringLiteral("authority.pem"));
    QFile authority(pem);
    QVERIFY(authority.open(QIODevice::WriteOnly));
    // The service's first authority is written as PEM under the rig root, and the child gets that
    // file's path among its arguments.
    authority.write(rig.service.authorities().first().toPem());
    authority.close();

    // Send requests are held unanswered, so the first message reaches the service but no reply
    // ever comes back.
    rig.service.deliverAs("/v1/messages/send", FakeHttpResponse::Delivery::Hold);
    QProcess child;
    child.start(QStringLiteral(MIPO_SOCIAL_CLIENT_PROCESS),
                {profile.socialFolder, profile.profileId, profile.petId, QString::number(rig.service.port()), pem,
                 friendId, QStringLiteral("3"), QCoreApplication::applicationName()});
    QVERIFY(child.waitForStarted());
    QStringList queued;
    // Each child stdout line starting with "queued:" carries a client id after its seven-character
    // prefix. Polling stops once three ids are read and one request is held, or fails after 20 s
    // with the child's stderr as its message.
    QVERIFY2(QTest::qWaitFor([&] {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("queued:"))
                queued.append(QString::fromUtf8(line.mid(7)));
        }
        return queued.size() == 3 && rig.service.server().heldCount() == 1;
    }, 20000), child.readAllStandardError().constData());
    QCOMPARE(rig.service.recordsWithClientId(queued.first()), 1);
    child.kill();
    QVERIFY(child.waitForFinished());
    rig.service.server().dropHeld();

    client = rig.client(profile);
    QVERIFY(SocialRig::waitRestored(*client));
    QCOMPARE(client->operations().size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(client->operations().isEmpty(), 20000);
    for (const QString &id : queued)
        QCOMPARE(rig.service.recordsWithClientId(id), 1);
    // The first id was posted twice, once by the killed child and once after the restart, yet it
    // has a single record, and there are three messages in all.
    QCOMPARE(rig.service.postsWithClientId(queued.first()), 2);
    QCOMPARE(rig.service.messages().size(), 3);
}

QTEST_GUILESS_MAIN(TestOutboxRestart)
#include "tst_outboxrestart.moc"
