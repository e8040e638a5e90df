#include "profile/identity.h"

#include "profile/sha256hex.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>

#include <algorithm>

namespace Identity {

namespace {

// QUuid::fromString also takes forms we do not write (no dashes is refused, but braces and
// upper case are not), so the accepted shapes are checked by hand first.
bool hasUuidShape(QStringView text)
{
    if (text.size() == 38) {
        if (text.front() != u'{' || text.back() != u'}')
            return false;
        text = text.mid(1, 36);
    }
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isUuid(const QString &text)
{
    return hasUuidShape(text) && !QUuid::fromString(text).isNull();
}

bool isCanonicalUuid(const QString &text)
{
    return hasLowerUuidForm(text) && !QUuid::fromString(text).isNull();
}

bool hasLowerUuidForm(QStringView text)
{
    if (text.size() != 36 || !hasUuidShape(text))
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c >= u'A' && c <= u'F'; });
}

QString normalizeUuid(const QString &text)
{
    return isUuid(text) ? QUuid::fromString(text).toString(QUuid::WithoutBraces) : QString();
}

QString perPetFileStem(const QString &profileId, const QString &ownerId, const QString &petId)
{
    return sha256Hex(QJsonDocument(QJsonArray{profileId, ownerId, petId}).toJson(QJsonDocument::Compact));
}

} // namespace Identity
