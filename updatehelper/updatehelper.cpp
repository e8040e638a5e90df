#include "updatehelper/updatehelper.h"

#include "software/checks/handoffchecks.h"
#include "software/checks/releasemanifest.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <stdexcept>

namespace PetSoftware {

namespace {

constexpr int kCommitWaitMs = 30000;
constexpr int kParentExitWaitMs = 60000;
constexpr int kInstallerWaitMs = 900000;
constexpr qint64 kProgramLimit = 536870912;

const QString kInstalled = QStringLiteral("installed");
const QString kInstallerFailed = QStringLiteral("installer-failed-old-installation-preserved");
const QString kRejected = QStringLiteral("handoff-rejected-or-recovery-required");

ReleaseManifest verifyStagedRelease(const SoftwarePlatform &platform, const PlatformHandle &folder,
                                    const QByteArray &key, const InstallState &installed)
{
    const QByteArray document =
        readPrivateFileIn(platform, folder, QLatin1String(kReleaseFileName), kReleaseDocumentLimit);
    const ReleaseManifest manifest =
        verifyReleaseManifest(document, key, installed.build, QDateTime::currentSecsSinceEpoch());
    manifest.checkReleaseIsNewer(installed, installed.build);
    return manifest;
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Starts the installed program at the path in its folder; the file opened and checked here is the one that runs.
void startProgram(const SoftwarePlatform &platform, const PlatformHandle &program, const QString &path)
{
    const Handle folder = openNoFollow(platform, folderOf(path), 0, true);
    startProcess(platform, program, path, {}, *folder);
}

int run(const SoftwarePlatform &platform, const QByteArray &releaseKeyBase64, Handle *ownFolder)
{
    // Arguments: exactly "--handoff", the parent's process id, its start time and the handoff id.
    const QStringList arguments = QCoreApplication::arguments();
    requireHandoff(arguments.size() == 5 && arguments.at(1) == QLatin1String("--handoff"));
    bool ok = false;
    const quint64 parentId = arguments.at(2).toULongLong(&ok);
    requireHandoff(ok && parentId != 0 && QString::number(parentId) == arguments.at(2));
    const quint64 parentStart = arguments.at(3).toULongLong(&ok);
    requireHandoff(ok && parentStart != 0);
    const QString handoffId = arguments.at(4);
    requireHandoff(QRegularExpression(QStringLiteral("\\A[a-f0-9-]{36}\\z")).match(handoffId).hasMatch());

    const QString folder = cleanLocalPath(platform, QCoreApplication::applicationDirPath());
    // This folder lies in the software cache of the data root. Every folder from the data root down to
    // this one is the user's alone and none is a link, so nobody else can have put this folder, or what
    // it holds, in place; above the data root links are the system's set-up.
    const QString dataRoot = QFileInfo(folderOf(folder)).path();
    requireHandoff(StoragePaths::makePrivateFolders(dataRoot, folder) == StoragePaths::FolderCheck::Ok);
    // Opened once: what the helper reads, runs, removes and writes is in this folder, whatever its path
    // names later. Held until the helper and the installer it starts have ended, so that Mipo's next
    // start leaves the folder alone until then.
    *ownFolder = openPrivateFolder(platform, folder);
    const PlatformHandle &folderHandle = **ownFolder;
    requireHandoff(platform.holdFolder(folderHandle, false));

    const QByteArray key = QByteArray::fromBase64(releaseKeyBase64);
    requireHandoff(key.size() == 32);

    const QString base = installBaseDirectory(platform);
    const QString recordPath = base + QStringLiteral("/install-state.ini");
    const QString recoveryPath = base + QStringLiteral("/install-recovery");
    const QByteArray record = readTrustedFile(platform, recordPath, kInstallStateLimit);
    const InstallState installed = readInstallState(record);
    const QString installedProgram = installedExecutablePath(platform, installed);

    const Handle parent = platform.openProcess(parentId);
    requireHandoff(parent != nullptr);
    requireHandoff(processCreationTime(platform, *parent) == parentStart);
    requireHandoff(processImagePath(platform, *parent) == installedProgram);
    const Handle self = platform.currentProcess();
    requireHandoff(self != nullptr && processUserSid(platform, *parent) == processUserSid(platform, *self));
    requireHandoff(!platform.signalled(*parent));

    ReleaseManifest manifest = verifyStagedRelease(platform, folderHandle, key, installed);
    const QString installerPath = folder + QLatin1Char('/') + manifest.file;
    Handle installer = openPrivateFileIn(platform, folderHandle, manifest.file, manifest.bytes);
    requireHandoff(platform.inspect(*installer).size == manifest.bytes);
    requireHandoff(sha256OfHandle(platform, *installer) == manifest.sha256);

    const QString prefix = QStringLiteral("Local\\MipoR52Update-") + handoffId;
    const Handle ready = openHandoffEvent(platform, prefix, QStringLiteral("-ready"));
    const Handle cancel = openHandoffEvent(platform, prefix, QStringLiteral("-cancel"));
    const Handle commit = openHandoffEvent(platform, prefix, QStringLiteral("-commit"));
    // Mipo commits only once it has seen ready: a commit that is already there was set by someone else.
    requireHandoff(!platform.signalled(*commit));
    requireHandoff(platform.setEvent(*ready));

    if (!waitForCommit(platform, *cancel, *commit, *parent, kCommitWaitMs))
        throw std::runtime_error("Update handoff was cancelled before commitment");
    if (platform.waitAny({cancel.get(), parent.get()}, kParentExitWaitMs) != 1)
        throw std::runtime_error("Parent did not exit normally before installation");

    // Nothing may have moved while Mipo was closing.
    requireHandoff(readTrustedFile(platform, recordPath, kInstallStateLimit) == record);
    requireHandoff(!platform.inspect(recoveryPath).exists);
    manifest = verifyStagedRelease(platform, folderHandle, key, installed);
    requireHandoff(sha256OfHandle(platform, *installer) == manifest.sha256);

    const QStringList switches = {
        QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
        QStringLiteral("/SP-"), QStringLiteral("/NOCLOSEAPPLICATIONS"), QStringLiteral("/NORESTARTAPPLICATIONS"),
        QStringLiteral("/LOG=") + QDir::toNativeSeparators(folder + QStringLiteral("/installer.log")),
    };
    // The installer that was hashed twice runs, whatever its name holds by now.
    const Handle process = startProcess(platform, *installer, installerPath, switches, folderHandle);
    if (platform.waitAny({process.get()}, kInstallerWaitMs) != 0)
        throw std::runtime_error("Installer still running; recovery evidence preserved");
    int exitCode = 0;
    requireHandoff(platform.exitCode(*process, &exitCode));

    if (exitCode != 0) {
        writeHandoffResult(platform, folderHandle, kInstallerFailed, exitCode, false);
        if (!platform.inspect(recoveryPath).exists
            && readTrustedFile(platform, recordPath, kInstallStateLimit) == record)
            startProgram(platform, *openNoFollow(platform, installedProgram, kProgramLimit, false), installedProgram);
        return exitCode;
    }

    const InstallState current = readCurrentInstallState(platform);
    requireHandoff(current.sequence == manifest.sequence && current.payloadSHA256 == manifest.payloadSHA256
                   && current.businessVersion == manifest.version + QStringLiteral("/build")
                           + QString::number(manifest.build));
    const QString newProgram = installedExecutablePath(platform, current);
    const Handle program = openNoFollow(platform, newProgram, kProgramLimit, false);
    requireHandoff(sha256OfHandle(platform, *program) == manifest.executableSHA256);
    installer.reset();
    const bool removed = platform.removeFile(folderHandle, manifest.file);
    writeHandoffResult(platform, folderHandle, kInstalled, 0, removed);
    startProgram(platform, *program, newProgram);
    return 0;
}

} // namespace

Handle openHandoffEvent(const SoftwarePlatform &platform, const QString &prefix, const QString &suffix)
{
    Handle event = platform.openEvent(prefix + suffix);
    requireHandoff(event != nullptr);
    return event;
}

bool waitForCommit(const SoftwarePlatform &platform, const PlatformHandle &cancel, const PlatformHandle &commit,
                   const PlatformHandle &parent, int timeoutMs)
{
    return platform.waitAny({&cancel, &commit, &parent}, timeoutMs) == 1;
}

bool writeHandoffResult(const SoftwarePlatform &platform, const PlatformHandle &folder, const QString &status,
                        int installerExit, bool installerRemoved)
{
    try {
        const QString name = QStringLiteral("handoff-result.json");
        const int at = platform.folderDescriptor(folder);
        const QByteArray bytes = QJsonDocument(QJsonObject {
                                                   {QStringLiteral("schema"), QStringLiteral("mipo-windows-update-handoff/v1")},
                                                   {QStringLiteral("status"), status},
                                                   {QStringLiteral("installerExit"), installerExit},
                                                   {QStringLiteral("installerRemoved"), installerRemoved},
                                               })
                                     .toJson(QJsonDocument::Compact);
        if (at < 0 || StateFile::writeAtomically(at, name, bytes) != StateFile::Status::Ok)
            return false;
        openPrivateFileIn(platform, folder, name, bytes.size());
        return true;
    } catch (...) {
        // The result is a record for people; failing to write it changes nothing.
        return false;
    }
}

int updateHelperMain(int argc, char **argv, const QByteArray &releaseKeyBase64,
                     std::shared_ptr<SoftwarePlatform> platform)
{
    QCoreApplication application(argc, argv);
    Handle ownFolder;
    try {
        return run(*platform, releaseKeyBase64, &ownFolder);
    } catch (...) {
        if (ownFolder)
            writeHandoffResult(*platform, *ownFolder, kRejected, kHelperRejected, false);
        return kHelperRejected;
    }
}

} // namespace PetSoftware
