// A social client in a process of its own, for the tests that kill it: it restores the session
// stored in its profile, waits for its first good sync, queues messages and prints "queued:<id>"
// for each, then keeps running until it is killed.
//
//     social_client_process <social folder> <profile id> <pet id> <port> <authority.pem> <recipient> <count> <app name>
//
// The application name must be the parent's: the user's data protection key lives in its folder.
#include "loopbacknetworkaccessmanager.h"
#include "social/socialclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 9) {
        std::fputs("usage: social_client_process <folder> <profile> <pet> <port> <pem> <recipient> <count> <app>\n", stderr);
        return 2;
    }
    QCoreApplication::setApplicationName(arguments.at(8));
    const quint16 port = quint16(arguments.at(4).toUInt());
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(arguments.at(5));
    PetSocial::SocialClientSeams seams;
    seams.network = [port, authorities](QObject *parent) {
        return new LoopbackNetworkAccessManager(PetSocial::SocialClient::defaultServiceUrl(), port, authorities, parent);
    };
    PetSocial::SocialClient client(arguments.at(1), arguments.at(2), arguments.at(3), QUrl(), nullptr, {}, seams);
    const QString recipient = arguments.at(6);
    const int count = arguments.at(7).toInt();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (client.restoringCredentials() || !client.online())
            return;
        poll.stop();
        for (int i = 0; i < count; ++i) {
            if (!client.sendMessage(recipient, QStringLiteral("第%1条").arg(i)))
                return QCoreApplication::exit(3);
            const QVariantMap entry = client.operations().last().toMap();
            std::printf("queued:%s\n", qPrintable(entry.value(QStringLiteral("id")).toString()));
        }
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
