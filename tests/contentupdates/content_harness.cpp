// Runs the real start-up on the data root of its environment and reports what content the pet shows.
//   builtin  prints the application model's state once the pet has content (or never will), and what
//            the pinned reader makes of the program folder's own K7 pack with the compiled digest.
//   release  routes the content updates to a fake release service on 127.0.0.1 (trusting the test's
//            certificate authority) with the test key, keeps the pet on a wave frame, presses
//            检查资源更新, lets the pet go idle once the release waits, and grabs the pet window
//            before, while waiting and after (before.png, waiting.png, after.png in the shots folder).
// Each stage prints one line "<stage>:<json>" on standard output.
//
//     mipo_content_harness builtin
//     mipo_content_harness release <port> <authority.pem> <public key base64> <shots folder>
#include "../app/harnessscript.h"
#include "buildsettings.h"
#include "loopbacknetworkaccessmanager.h"
#include "app/previewapplication.h"
#include "playback/petplaybackcontroller.h"
#include "shell/runapp.h"
#include "updates/pinnedreaders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSslCertificate>

#include <cstdio>

namespace {

using namespace HarnessScript;

struct Options
{
    bool release = false;
    quint16 port = 0;
    QString authority;
    QByteArray key;
    QString shots;
};

Options options;

PreviewApplication *application()
{
    return qobject_cast<PreviewApplication *>(contextObject("previewApp"));
}

QObject *updates()
{
    return contextObject("resourceUpdates");
}

QString status()
{
    return updates() ? updates()->property("status").toString() : QString();
}

PetPlayback::PetPlaybackController *player()
{
    return application() ? application()->player() : nullptr;
}

// The pet window on a held frame of an action, once it has painted it.
QImage grabHeld(const QString &action, int frame)
{
    QQuickWindow *pet = petWindow();
    if (!player() || !pet || !player()->holdFrame(action, frame))
        return QImage();
    // A new player decodes its pages on the frame store's worker first.
    QElapsedTimer waited;
    waited.start();
    while ((player()->displayedImage().isNull() || player()->displayedFrame() != frame) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
    return pet->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

void save(const QImage &image, const char *name)
{
    image.save(QDir(options.shots).filePath(QLatin1String(name)));
}

QJsonObject facts()
{
    PreviewApplication *app = application();
    return {{QStringLiteral("status"), status()},
            {QStringLiteral("sequence"), updates() ? updates()->property("sequence").toDouble() : -1.0},
            {QStringLiteral("busy"), updates() && updates()->property("busy").toBool()},
            {QStringLiteral("player"), player() != nullptr},
            {QStringLiteral("action"), player() ? player()->action() : QString()},
            {QStringLiteral("resourceMessage"), app ? app->resourceMessage() : QString()},
            {QStringLiteral("roomTitle"), app ? app->roomScene().value(QStringLiteral("title")).toString() : QString()}};
}

void builtInScript()
{
    run({{[] { return application() && (player() || !application()->resourceMessage().isEmpty()); },
          [] {
              QJsonObject stage = facts();
              const QString pack = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/K7"));
              QString verdict;
              try {
                  PetUpdates::createPinnedBundleReader(QString::fromLatin1(MipoBuild::builtinPackSha256), pack);
              } catch (const std::exception &error) {
                  verdict = QString::fromUtf8(error.what());
              }
              stage.insert(QStringLiteral("pinnedReader"), verdict);
              print("builtin", stage);
          }}},
        600);
}

void releaseScript()
{
    run({{[] { return player() && petWindow() && petWindow()->isExposed()
                   && status() == QStringLiteral("使用内置资源，可检查更新。"); },
          [] {
              save(grabHeld(QStringLiteral("idle"), 0), "before.png");
              print("before", facts());
              // The pet is in the middle of an action while the release arrives.
              player()->holdFrame(QStringLiteral("wave"), 6);
              QQuickWindow *settings = topLevel(QStringLiteral("settingsWindow"));
              QQuickItem *button = settings ? settings->findChild<QQuickItem *>(QStringLiteral("resourceUpdateButton"))
                                            : nullptr;
              QJsonObject stage = facts();
              stage.insert(QStringLiteral("button"), button != nullptr);
              stage.insert(QStringLiteral("buttonEnabled"), button && button->isEnabled());
              if (button)
                  QMetaObject::invokeMethod(button, "activated");
              print("pressed", stage);
          }},
         {[] { return status() == QStringLiteral("资源已准备好，等待当前互动结束。"); },
          [] {
              save(petWindow()->grabWindow(), "waiting.png");
              print("waiting", facts());
              player()->playAction(QStringLiteral("idle"));
          }},
         {[] { return status() == QStringLiteral("资源版本 3 · 已验证") && player(); },
          [] {
              save(grabHeld(QStringLiteral("idle"), 0), "after.png");
              print("after", facts());
          }}},
        1200);
}

} // namespace

int main(int argc, char **argv)
{
    PetApp::StartupHooks hooks;
    if (argc == 6 && qstrcmp(argv[1], "release") == 0) {
        options.release = true;
        options.port = quint16(QString::fromLocal8Bit(argv[2]).toUInt());
        options.authority = QString::fromLocal8Bit(argv[3]);
        options.key = QByteArray::fromBase64(QByteArray(argv[4]));
        options.shots = QString::fromLocal8Bit(argv[5]);
        hooks.contentReleaseKey = options.key;
        hooks.releaseNetwork = [] {
            return new LoopbackNetworkAccessManager(QUrl(QString::fromLatin1(MipoBuild::releaseBaseUrl)), options.port,
                                                    QSslCertificate::fromPath(options.authority));
        };
    } else if (!(argc == 2 && qstrcmp(argv[1], "builtin") == 0)) {
        std::fputs("usage: mipo_content_harness builtin | release <port> <authority.pem> <key> <shots>\n", stderr);
        return 2;
    }
    // Runs inside the QApplication constructor of runApp; the script starts with its event loop.
    qAddPreRoutine([] { QTimer::singleShot(0, [] { options.release ? releaseScript() : builtInScript(); }); });
    char *arguments[] = {argv[0], nullptr};
    return PetApp::runApp(1, arguments, hooks);
}
