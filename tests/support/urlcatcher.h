#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace MipoTest {

// Catches what the program hands to the desktop's default handler, once registered with
// QDesktopServices::setUrlHandler(scheme, &catcher, "open").
class UrlCatcher : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

} // namespace MipoTest
