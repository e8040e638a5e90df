#include "profile/webaddress.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace WebAddress {

namespace {

// What both readings ask of the parsed address.
bool isWebPage(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // Any user info is refused, even a name without a password.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host(QUrl::FullyDecoded).isEmpty()
        && url.userInfo().isEmpty();
}

QString refuse(Fault reason, Fault *fault)
{
    if (fault)
        *fault = reason;
    return QString();
}

} // namespace

QString normalized(const QString &text, Fault *fault)
{
    if (fault)
        *fault = Fault::None;
    QString address = text.trimmed();
    // trimmed() has already cleared both ends, so this finds white space inside, as in "exa
    // mple.com".
    static const QString asciiSpace = QStringLiteral(" \t\n\v\f\r");
    bool hasSpace = false;
    for (const QChar c : address)
        hasSpace = hasSpace || asciiSpace.contains(c);
    if (address.isEmpty() || address.contains(u'\\') || hasSpace
        || address.startsWith(QLatin1String("http//"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("https//"), Qt::CaseInsensitive))
        return refuse(Fault::Malformed, fault);
    if (!address.contains(QLatin1String("://"))) {
        if (address.contains(u':') || address.startsWith(u'/'))
            return refuse(Fault::NotWeb, fault);
        address.prepend(QLatin1String("https://"));
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!isWebPage(url))
        return refuse(Fault::Unsafe, fault);
    // What is kept must fit the bound; a short text can be written out many times longer.
    const QString written = url.toString(QUrl::FullyEncoded);
    return written.size() > kLongest ? refuse(Fault::Malformed, fault) : written;
}

bool isWrittenOut(const QString &text)
{
    return text == text.trimmed() && text.contains(QLatin1String("://")) && !normalized(text).isEmpty();
}

QString kept(const QString &text)
{
    const QString address = normalized(text);
    return address.isEmpty() ? text : address;
}

QString faultText(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return QString();
    case Fault::Malformed:
        return QStringLiteral("请输入有效的网址。");
    case Fault::NotWeb:
        return QStringLiteral("仅支持 http 或 https 网页地址。");
    case Fault::Unsafe:
        // Unsafe leaves the switch to share the closing return, which also covers any value
        // outside the enum.
        break;
    }
    return QStringLiteral("请输入没有账号密码的 http 或 https 网页地址。");
}

bool isCloudForm(const QString &text)
{
    // The white space, backslash or NUL may be anywhere, so leading and trailing spaces that
    // normalized() would trim are refused here.
    static const QRegularExpression forbidden(QStringLiteral("[\\s\\\\\\x{0}]"));
    if (text.size() > kLongest || forbidden.match(text).hasMatch())
        return false;
    QString address = text;
    if (!address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("https://"));
    return isWebPage(QUrl(address, QUrl::TolerantMode));
}

} // namespace WebAddress
