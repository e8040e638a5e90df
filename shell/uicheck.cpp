/*
 * Builds the one-line JSON self-check report from the loaded QML bundle's digest and entry URL. It
 * writes the report to stdout and then ends the event loop with a status that tells whether QML
 * warnings occurred.
 */
#include "shell/uicheck.h"

#include "ui/qmlbundle.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace PetApp {

QByteArray uiCheckReport(bool qmlWarnings)
{
    const QJsonObject report{{QStringLiteral("loaded"), true},
                             {QStringLiteral("preferencesWritten"), false},
                             {QStringLiteral("productionIdentityAccessed"), false},
                             {QStringLiteral("qmlContentHash"), qmlBundleDigest()},
                             {QStringLiteral("qmlEntryUrl"), qmlEntryUrl().toString()},
                             {QStringLiteral("qmlWarnings"), qmlWarnings},
                             {QStringLiteral("schema"), QStringLiteral("mipo-qt-ui-check/v1")}};
    return QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n';
}

void writeUiCheckReport(bool qmlWarnings)
{
    const QByteArray line = uiCheckReport(qmlWarnings);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // The flush makes the line reach stdout before the event loop returns and the process can
    // exit.
    std::fflush(stdout);
    QCoreApplication::exit(qmlWarnings ? 3 : 0);
}

} // namespace PetApp
