#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace PetApp {

class CaptionColourSystem;
class DialogProvider;

// Seams of the start-up that tests replace; empty members mean the program's own.
struct StartupHooks
{
    std::shared_ptr<DialogProvider> dialogs;
    std::shared_ptr<CaptionColourSystem> captionColours;
    // The social client's transport; empty for the machine's network.
    std::function<QNetworkAccessManager *(QObject *parent)> socialNetwork;
    // The content updates' transport (made on their worker) and release key; empty for the program's own.
    std::function<QNetworkAccessManager *()> releaseNetwork;
    QByteArray contentReleaseKey;
};

inline constexpr int exitRestart = 23;

int runApp(int argc, char **argv, const StartupHooks &hooks = {});

// The process entry: runs the program and starts it again from its absolute path on exit code 23.
int processEntry(int argc, char **argv, const std::function<int(int, char **)> &run,
                 const std::function<bool(const QString &program)> &startDetached);

} // namespace PetApp
