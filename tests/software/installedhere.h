#pragma once

#include "delegatingplatform.h"
#include "softwarereleasefixture.h"
#include "testfiles.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

// Release 7 (build 38) installed below a private data folder (`dataFolder` below the temporary root), with a
// user runtime folder; the test process's data and runtime folders are these from construction on.
struct Installation7
{
    explicit Installation7(const QString &dataFolder = QStringLiteral("data"))
        : data(root.path() + QLatin1Char('/') + dataFolder)
        , base(data + QStringLiteral("/Programs/Ostranel/MipoQt"))
        , program(base + QStringLiteral("/versions/") + SoftwareReleaseFixture::versionDir(7, payload) + QStringLiteral("/Mipo"))
        , cache(data + QStringLiteral("/Ostranel/MipoQt/qt-release-pet-mipo-v1/software-cache"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    }

    // The program folder holds the program and the helper with these bytes.
    bool create(const QByteArray &helper)
    {
        const QString folder = QFileInfo(program).absolutePath();
        return QDir().mkpath(runtime)
            && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            && QDir().mkpath(folder) && TestFiles::write(program, "program")
            && TestFiles::write(folder + QStringLiteral("/MipoUpdateHelper"), helper)
            && QFile::setPermissions(folder + QStringLiteral("/MipoUpdateHelper"),
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            && TestFiles::write(base + QStringLiteral("/install-state.ini"),
                                SoftwareReleaseFixture::installState(7, QStringLiteral("0.8.4"), 38, payload));
    }

    QStringList staged() const { return QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    const QString payload = SoftwareReleaseFixture::sha256Hex("payload 7");
    QTemporaryDir root;
    QString runtime = root.path() + QStringLiteral("/run");
    QString data;
    QString base;
    QString program;
    // As the program's: below the user's data folder, beside the installation.
    QString cache;
};

// This machine's platform, running as the installed program.
class InstalledHere : public DelegatingPlatform
{
public:
    explicit InstalledHere(QString program) : m_program(std::move(program)) {}
    QString executablePath() const override { return m_program; }

private:
    QString m_program;
};
