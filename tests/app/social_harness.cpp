// Runs the real start-up on the data root of its environment, with the social client's transport
// routed to a fake social service on 127.0.0.1 (trusting the test's certificate authority), signs in
// by e-mail code and takes one side of a joint dance:
//   invite  invites the first friend that may be invited, dances, then sends the friend a message;
//   accept  presses 接受邀请 in the visitor bubble when the invitation arrives, dances, then reads the
//           message that visits in the bubble (已读).
// or takes part in adopting an earlier edition's pet into the account, one run each:
//   signin  signs in and prints the account's owner and pet;
//   adopt   on the restored session, chooses the earlier edition's export in the transfer panel's folder
//           chooser (the folder given), confirms the adoption and prints the pet life it opened;
//   open    on the restored session only, prints which pet the program opened.
// Each stage prints one line "<stage>:<json>" on standard output. Exit code 0 once the script ended,
// 1 when a stage never came.
//
//     mipo_social_harness <port> <authority.pem> <email> <code> <invite|accept|signin|adopt|open> [folder]
#include "harnessscript.h"
#include "loopbacknetworkaccessmanager.h"
#include "scripteddialogs.h"
#include "playback/petplaybackcontroller.h"
#include "actions/petscenecontroller.h"
#include "shell/runapp.h"
#include "social/socialclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using namespace HarnessScript;

struct Options
{
    quint16 port = 0;
    QString authority;
    QString email;
    QString code;
    QString role;
    QString folder;
    bool inviter = false;
};

const QString kMessage = QStringLiteral("<b>记得喝水</b>");

Options options;
QStringList feedback;
QString activityId;
bool displayed = false; // the scene reported the message visit displayed

PetSocial::SocialClient *social()
{
    return qobject_cast<PetSocial::SocialClient *>(contextObject("socialSession"));
}

QVariantMap visit()
{
    QObject *scene = contextObject("petScene");
    return scene ? scene->property("visit").toMap() : QVariantMap();
}

bool bubbleButtonShown(const char *name)
{
    QQuickWindow *bubble = topLevel(QStringLiteral("visitorBubble"));
    QQuickItem *item = bubbleItem(name);
    return bubble && bubble->isExposed() && item && item->isVisible();
}

QString invitableFriend()
{
    for (const QVariant &entry : social()->friends()) {
        const QVariantMap record = entry.toMap();
        if (record.value(QStringLiteral("canInvite")).toBool())
            return record.value(QStringLiteral("profile")).toMap().value(QStringLiteral("id")).toString();
    }
    return {};
}

void startScript()
{
    // A friend appears on the service after both have signed in: ask for it rather than wait for the poll.
    auto *refresh = new QTimer(QCoreApplication::instance());
    QObject::connect(refresh, &QTimer::timeout, refresh, [] {
        if (PetSocial::SocialClient *client = social(); client && client->localActivityId().isEmpty())
            client->refresh();
    });
    run({
        {[] {
             QQuickWindow *pet = petWindow();
             return pet && pet->isExposed() && social() && !social()->restoringCredentials();
         },
         [] {
             // The scene reports the dance's progress; the harness keeps the order it came in.
             auto *scene = qobject_cast<PetSceneController *>(contextObject("petScene"));
             QObject::connect(scene, &PetSceneController::activityFeedback, scene,
                              [](const QString &id, const QString &kind) {
                                  feedback.append(kind);
                                  print("feedback", {{QStringLiteral("activityId"), id}, {QStringLiteral("kind"), kind}});
                              });
             QObject::connect(social(), &PetSocial::SocialClient::desktopEvent, scene, [scene](const QVariantMap &event) {
                 const auto facts = [](PetPlayback::PetPlaybackController *player) {
                     return player ? QJsonObject{{QStringLiteral("action"), player->action()},
                                                 {QStringLiteral("presenting"), player->isPresenting()},
                                                 {QStringLiteral("frame"), player->displayedFrame()},
                                                 {QStringLiteral("error"), player->error()},
                                                 {QStringLiteral("audioError"), player->audioError()}}
                                   : QJsonObject();
                 };
                 print("event", {{QStringLiteral("kind"), event.value(QStringLiteral("kind")).toString()},
                                 {QStringLiteral("status"), event.value(QStringLiteral("status")).toString()},
                                 {QStringLiteral("jointActive"), scene->jointActive()},
                                 {QStringLiteral("sceneStatus"), scene->status()},
                                 {QStringLiteral("visitor"), facts(scene->visitor())},
                                 {QStringLiteral("own"), facts(contextObject("previewApp")->property("player")
                                                                   .value<PetPlayback::PetPlaybackController *>())}});
             });
             QObject::connect(scene, &PetSceneController::receipt, scene, [](const QString &, const QString &kind) {
                 displayed = displayed || kind == QLatin1String("displayed");
             });
             QObject::connect(social(), &PetSocial::SocialClient::desktopCancelled, scene,
                              [](const QString &eventId, const QString &reason) {
                                  print("cancelled", {{QStringLiteral("eventId"), eventId}, {QStringLiteral("reason"), reason}});
                              });
             // The accepting side stands at the left of the screen so that both dances can be seen.
             if (!options.inviter) {
                 QQuickWindow *pet = petWindow();
                 pet->setPosition(pet->screen()->availableGeometry().left() + 600, pet->y());
             }
             social()->requestCode(options.email, QString());
         }},
        {[] { return !social()->emailChallenge().isEmpty(); }, [] { social()->verifyCode(options.code); }},
        {[] { return !social()->profile().isEmpty() && social()->online(); },
         [refresh] {
             print("signed-in", {{QStringLiteral("ownerId"), social()->ownerId()}});
             refresh->start(1000);
         }},
        {[] { return options.inviter ? !invitableFriend().isEmpty() : bubbleButtonShown("visitorAccept"); },
         [] {
             if (options.inviter) {
                 social()->inviteActivity(invitableFriend());
                 activityId = social()->localActivityId();
                 print("invited", {{QStringLiteral("activityId"), activityId}});
             } else {
                 activityId = visit().value(QStringLiteral("sessionId")).toString();
                 press("visitorAccept");
                 print("accepted", {{QStringLiteral("activityId"), activityId}});
             }
         }},
        {[] { return feedback.contains(QStringLiteral("started")); },
         [] {}},
        {[] {
             static QElapsedTimer sinceStart;
             if (!sinceStart.isValid())
                 sinceStart.start();
             return sinceStart.elapsed() > 3000;
         },
         [] {
             QObject *scene = contextObject("petScene");
             auto *own = contextObject("previewApp")->property("player").value<PetPlayback::PetPlaybackController *>();
             print("dancing", {{QStringLiteral("jointActive"), scene->property("jointActive").toBool()},
                               {QStringLiteral("status"), scene->property("status").toString()},
                               {QStringLiteral("audioEnabled"), own && own->audioEnabled()},
                               {QStringLiteral("audioError"), own ? own->audioError() : QString()}});
         }},
        {[] { return social()->localActivityId().isEmpty(); },
         [] {
             QString status;
             for (const QVariant &entry : social()->activities()) {
                 const QVariantMap record = entry.toMap();
                 if (record.value(QStringLiteral("id")).toString() == activityId)
                     status = record.value(QStringLiteral("status")).toString();
             }
             print("done", {{QStringLiteral("status"), status},
                            {QStringLiteral("feedback"), QJsonArray::fromStringList(feedback)}});
             // Then the inviter sends a message with markup in it.
             if (options.inviter)
                 social()->sendMessage(invitableFriend(), kMessage);
         }},
        // The message visits the other desktop: shown, its display reported, read in the bubble.
        {[] {
             return options.inviter ? social()->operations().isEmpty()
                                    : visit().value(QStringLiteral("kind")) == QStringLiteral("message")
                                        && bubbleButtonShown("visitorRead") && displayed;
         },
         [] {
             if (options.inviter)
                 return;
             print("visit", {{QStringLiteral("title"), bubbleItem("visitorBubbleTitle")->property("text").toString()},
                             {QStringLiteral("text"), bubbleItem("visitorBubbleText")->property("text").toString()},
                             {QStringLiteral("textFormat"), bubbleItem("visitorBubbleText")->property("textFormat").toInt()}});
             press("visitorRead");
         }},
        {[] {
             return options.inviter || (!contextObject("petScene")->property("hasVisitor").toBool()
                                        && social()->operations().isEmpty());
         },
         [] { print("read", {{QStringLiteral("sceneStatus"), contextObject("petScene")->property("status").toString()}}); }},
    }, 600);
}

// The pet the program has open: its life, and whether it is the account's adopted copy.
void printOpenedPet(const char *stage)
{
    const QVariantMap development = contextObject("localBusiness")->property("development").toMap();
    QObject *transfer = contextObject("profileTransfer");
    print(stage, {{QStringLiteral("vitality"), QJsonValue::fromVariant(development.value(QStringLiteral("vitality")))},
                  {QStringLiteral("interactionCount"),
                   QJsonValue::fromVariant(development.value(QStringLiteral("interactionCount")))},
                  {QStringLiteral("ownerId"), social()->ownerId()},
                  {QStringLiteral("petId"), social()->petId()},
                  {QStringLiteral("adopted"), transfer->property("adopted").toBool()},
                  {QStringLiteral("status"), transfer->property("status").toString()},
                  {QStringLiteral("petShown"), petWindow() && petWindow()->isExposed()}});
}

bool transferIdle()
{
    return !contextObject("profileTransfer")->property("busy").toBool();
}

// Sign-in, adoption and reopening, one run each on the same data root.
void startAdoptionScript()
{
    const auto sessionReady = [] {
        QQuickWindow *pet = petWindow();
        return pet && pet->isExposed() && social() && !social()->restoringCredentials();
    };
    const auto signedIn = [] { return !social()->profile().isEmpty() && social()->online(); };
    if (options.role == QLatin1String("signin")) {
        run({{sessionReady, [] { social()->requestCode(options.email, QString()); }},
             {[] { return !social()->emailChallenge().isEmpty(); }, [] { social()->verifyCode(options.code); }},
             {signedIn, [] { printOpenedPet("signed-in"); }}},
            400);
    } else if (options.role == QLatin1String("adopt")) {
        run({{[sessionReady, signedIn] { return sessionReady() && signedIn(); },
              [] {
                  printOpenedPet("before");
                  QMetaObject::invokeMethod(contextObject("profileTransfer"), "chooseLegacyDirectory");
              }},
             {[] { return transferIdle() && contextObject("profileTransfer")->property("previewPending").toBool(); },
              [] {
                  printOpenedPet("previewed");
                  QMetaObject::invokeMethod(contextObject("profileTransfer"), "confirmLegacy");
              }},
             {[] { return transferIdle() && !contextObject("profileTransfer")->property("previewPending").toBool(); },
              [] { printOpenedPet("adopted"); }}},
            400);
    } else {
        run({{[sessionReady, signedIn] { return sessionReady() && signedIn() && transferIdle(); },
              [] { printOpenedPet("opened"); }}},
            400);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        std::fputs("usage: mipo_social_harness <port> <authority.pem> <email> <code> "
                   "<invite|accept|signin|adopt|open> [folder]\n",
                   stderr);
        return 2;
    }
    options.port = quint16(QString::fromLocal8Bit(argv[1]).toUInt());
    options.authority = QString::fromLocal8Bit(argv[2]);
    options.email = QString::fromLocal8Bit(argv[3]);
    options.code = QString::fromLocal8Bit(argv[4]);
    options.role = QString::fromLocal8Bit(argv[5]);
    options.folder = argc == 7 ? QString::fromLocal8Bit(argv[6]) : QString();
    options.inviter = options.role == QLatin1String("invite");
    const bool dance = options.inviter || options.role == QLatin1String("accept");

    PetApp::StartupHooks hooks;
    // The transfer panel's folder chooser answers with the folder given.
    auto dialogs = std::make_shared<MipoTest::ScriptedDialogs>();
    dialogs->folderAnswer = [] { return options.folder; };
    if (!dance)
        hooks.dialogs = dialogs;
    hooks.socialNetwork = [](QObject *parent) {
        return new LoopbackNetworkAccessManager(PetSocial::SocialClient::defaultServiceUrl(), options.port,
                                                QSslCertificate::fromPath(options.authority), parent);
    };
    // Runs inside the QApplication constructor of runApp; the script starts with its event loop.
    if (dance)
        qAddPreRoutine([] { QTimer::singleShot(0, [] { startScript(); }); });
    else
        qAddPreRoutine([] { QTimer::singleShot(0, [] { startAdoptionScript(); }); });
    char *arguments[] = {argv[0], nullptr};
    return PetApp::runApp(1, arguments, hooks);
}
