#pragma once

#include "testfiles.h"
#include "updatesrig.h"

#include <QtCore/QProcess>

// Runs updates_store_cutoff (storecutoff.cpp) on the rig's store: it dies at the step on a path matching
// the pattern ("@" the cache root), opening the store and, with a release, publishing it (and activating
// it). True when the child was killed there as planned.
inline bool killStoreAt(UpdatesRig &rig, const QString &step, const QString &pattern,
                        const ReleaseFixture *release = nullptr, bool activate = false)
{
    QStringList arguments {rig.root(), step, pattern};
    if (release) {
        const QString folder = rig.temp.path() + QStringLiteral("/offered-") + QString::number(release->sequence());
        if (!QDir().mkpath(folder + QStringLiteral("/assets"))
            || !TestFiles::write(folder + QStringLiteral("/release.json"), release->document()))
            return false;
        const QHash<QString, QByteArray> assets = release->assets();
        for (auto it = assets.begin(); it != assets.end(); ++it) {
            if (!TestFiles::write(folder + QStringLiteral("/assets/") + it.key(), it.value()))
                return false;
        }
        arguments.append(folder);
        if (activate)
            arguments.append(QStringLiteral("activate"));
    }
    QProcess child;
    child.start(QStringLiteral(MIPO_STORE_CUTOFF_PROGRAM), arguments);
    return child.waitForFinished(60000) && child.exitStatus() == QProcess::CrashExit;
}
