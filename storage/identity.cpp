/*
 * Every UUID check is one call to matchesUuid with a set of allowance bits. New and normalized ids
 * come from QUuid without braces, and the per-pet stem hashes a compact JSON array.
 */
#include "storage/identity.h"

#include "storage/sha256hex.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>

namespace Identity {

bool matchesUuid(QStringView text, unsigned allowed)
{
    // Braces are stripped only when both are present on a 38-character text; anything else must
    // then be exactly 36 characters.
    if ((allowed & UuidBraces) && text.size() == 38 && text.front() == u'{' && text.back() == u'}')
        text = text.mid(1, 36);
    if (text.size() != 36)
        return false;
    // Stays true only while every hex digit seen is '0', so the all-zero UUID is rejected unless
    // UuidNil is allowed.
    bool nil = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
            continue;
        }
        const bool lower = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        const bool upper = c >= u'A' && c <= u'F';
        if (!lower && !(upper && (allowed & UuidAnyCase)))
            return false;
        nil = nil && c == u'0';
    }
    return !nil || (allowed & UuidNil);
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isUuid(const QString &text)
{
    return matchesUuid(text, UuidAnyCase | UuidBraces);
}

bool isCanonicalUuid(const QString &text)
{
    return matchesUuid(text, UuidStrict);
}

bool hasLowerUuidForm(QStringView text)
{
    return matchesUuid(text, UuidNil);
}

QString normalizeUuid(const QString &text)
{
    // "{A1B2...}" passes isUuid, and QUuid writes it back as "a1b2..." in lower case, without
    // braces.
    return isUuid(text) ? QUuid::fromString(text).toString(QUuid::WithoutBraces) : QString();
}

QString perPetFileStem(const QString &profileId, const QString &ownerId, const QString &petId)
{
    // Inside a JSON array each id stays quoted and escaped, so different triples cannot run
    // together into the same text the way a plain concatenation could.
    return sha256Hex(QJsonDocument(QJsonArray{profileId, ownerId, petId}).toJson(QJsonDocument::Compact));
}

} // namespace Identity
