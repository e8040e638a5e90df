#pragma once

#include "software/checks/softwareplatform.h"
#include "storage/jsonbounds.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

class QJsonObject;
class QJsonValue;

// What both programs agree on before an installer may run: the signed software release document,
// the install record the installer leaves behind, the install layout and the release service's
// addresses. Parsers throw std::runtime_error "Invalid Windows update metadata".
namespace PetSoftware {

inline constexpr char kInvalidMetadata[] = "Invalid Windows update metadata";
inline constexpr qint64 kReleaseDocumentLimit = 32768;
// The envelope holds two strings and the payload sixteen members, all of one level.
inline constexpr JsonBounds kReleaseDocumentBounds{.size = kReleaseDocumentLimit, .depth = 1, .values = 32};
inline constexpr qint64 kInstallStateLimit = 4096;
// The installed program and the helper as this platform names them.
inline constexpr char kProgramFileName[] = "Mipo";
inline constexpr char kHelperFileName[] = "MipoUpdateHelper";
// The signed release document in a staging folder, beside the helper and the installer.
inline constexpr char kReleaseFileName[] = "release.json";

struct InstallState
{
    qint64 sequence = 0;
    int build = 0;
    QString businessVersion;
    QString payloadSHA256;
    QString versionDir;
};

struct ReleaseManifest
{
    qint64 sequence = 0;
    qint64 bytes = 0;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;
    int build = 0;
    int minClientBuild = 0;
    QString version;
    QString file;
    QString sha256;
    QString payloadSHA256;
    QString executableSHA256;

    // The release replaces the installation: same running build as installed, later build and later
    // sequence.
    void checkReleaseIsNewer(const InstallState &installed, int clientBuild) const;
};

ReleaseManifest verifyReleaseManifest(const QByteArray &document, const QByteArray &publicKey, int clientBuild,
                                      qint64 nowSeconds);
InstallState readInstallState(const QByteArray &bytes);

// "<user data folder>/Programs/Ostranel/MipoQt" as the system names it (resolvedRoot: links above it
// followed, none at or below it), and where the installed release's program lies.
QString installBaseDirectory(const SoftwarePlatform &platform);
QString installedExecutablePath(const SoftwarePlatform &platform, const InstallState &state);
// The install record, refused while a recovery marker exists or while others may write to it.
InstallState readCurrentInstallState(const SoftwarePlatform &platform);

bool isTrustedServiceUrl(const QUrl &base);
QUrl softwareEndpoint(const QUrl &base);
QUrl releaseManifestUrl(const QUrl &url);
QUrl installerUrl(const QUrl &checkUrl, const ReleaseManifest &manifest);

// Steps of the document check, named for tests.
QJsonObject parseCanonicalJsonObject(const QByteArray &bytes);
QByteArray decodeCanonicalBase64Field(const QJsonValue &value);
QString readSha256Hex(const QJsonValue &value);

} // namespace PetSoftware
