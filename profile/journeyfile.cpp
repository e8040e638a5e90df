#include "profile/journeyfile.h"

#include "profile/fieldcheck.h"
#include "storage/strictjson.h"

#include <QtCore/QSet>

namespace JourneyFile {

namespace {

using FieldCheck::refuse;

bool isOne(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == 1;
}

double integer(const QJsonValue &value, double minimum, double maximum, const Texts &texts)
{
    return FieldCheck::number(value, minimum, maximum, true, texts.number);
}

// Distinct strings of 1 to 128 characters, each one of allowed or, when allowed is empty, a lower-case
// SHA-256 hex.
void distinctTexts(const QJsonValue &value, int most, const QStringList &allowed, const Texts &texts)
{
    QSet<QString> seen;
    for (const QJsonValue &element : FieldCheck::array(value, most, texts.array)) {
        const QString text = element.toString();
        if (!element.isString() || text.isEmpty() || text.size() > 128)
            refuse(texts.text);
        if (seen.contains(text) || (allowed.isEmpty() ? !isSha256Hex(text) : !allowed.contains(text, Qt::CaseSensitive)))
            refuse(texts.listValue);
        seen.insert(text);
    }
}

} // namespace

Reading read(const QByteArray &bytes, QJsonObject *document)
{
    try {
        *document = parseStrictJsonObject(bytes, kBounds);
        return Reading::Read;
    } catch (const std::runtime_error &error) {
        const QByteArrayView text(error.what());
        return text == JsonBounds::kDepthText || text == JsonBounds::kValuesText || text == JsonBounds::kStringText
            ? Reading::PastBounds
            : Reading::Damaged;
    }
}

const Texts &backupTexts()
{
    static const Texts texts{
        .missing = "Missing field",
        .unknown = "Unknown field/version; original preserved",
        .scope = "Journey scope/version mismatch",
        .number = "Invalid number",
        .boolean = "Invalid boolean",
        .object = "Expected object",
        .array = "Invalid array",
        .text = "Invalid string",
        .listValue = "Invalid/duplicate list value",
        .enumeration = "Invalid enum",
        .privateValues = "Disabled memories retain private values",
    };
    return texts;
}

void check(const QJsonObject &document, const QJsonArray &scope, const Texts &texts)
{
    requireExactKeySet(document,
                       {QStringLiteral("schema"), QStringLiteral("rules"), QStringLiteral("expression"),
                        QStringLiteral("activeTime"), QStringLiteral("budgetTime"), QStringLiteral("savedWall"),
                        QStringLiteral("lastSession"), QStringLiteral("sessions"), QStringLiteral("moments"),
                        QStringLiteral("stage"), QStringLiteral("categories"), QStringLiteral("credits"),
                        QStringLiteral("lastKinds"), QStringLiteral("invites"), QStringLiteral("events"),
                        QStringLiteral("completed"), QStringLiteral("cards"), QStringLiteral("memoryEnabled"),
                        QStringLiteral("invitationsEnabled"), QStringLiteral("company"), QStringLiteral("activity"),
                        QStringLiteral("scope")},
                       {}, texts.missing, texts.unknown);
    // Element by element as JSON values, so that a number never equals a text.
    if (!isOne(document.value(u"schema")) || !isOne(document.value(u"rules")) || !isOne(document.value(u"expression"))
        || document.value(u"scope") != QJsonValue(scope))
        refuse(texts.scope);

    const double activeTime = integer(document.value(u"activeTime"), 0, kLongestTime, texts);
    const double budgetTime = integer(document.value(u"budgetTime"), activeTime, kLongestTime, texts);
    integer(document.value(u"savedWall"), 0, kLongestTime, texts);
    integer(document.value(u"lastSession"), -1, activeTime, texts);
    integer(document.value(u"sessions"), 0, kMostSessions, texts);
    integer(document.value(u"moments"), 0, kMostMoments, texts);
    integer(document.value(u"stage"), 0, 2, texts);

    distinctTexts(document.value(u"categories"), 4,
                  {QStringLiteral("affection"), QStringLiteral("play"), QStringLiteral("calm"), QStringLiteral("care")},
                  texts);
    distinctTexts(document.value(u"cards"), 6,
                  {QStringLiteral("first-affection"), QStringLiteral("first-play"), QStringLiteral("first-calm"),
                   QStringLiteral("first-care"), QStringLiteral("familiar"), QStringLiteral("attuned")},
                  texts);
    distinctTexts(document.value(u"events"), kMostEvents, {}, texts);
    distinctTexts(document.value(u"completed"), kMostCompleted, {}, texts);

    FieldCheck::boolean(document.value(u"memoryEnabled"), texts.boolean);
    FieldCheck::boolean(document.value(u"invitationsEnabled"), texts.boolean);
    const QString company = FieldCheck::choice(document.value(u"company"),
                                               {QString(), QStringLiteral("quiet"), QStringLiteral("playful")},
                                               texts.enumeration);
    const QString activity = FieldCheck::choice(document.value(u"activity"),
                                                {QString(), QStringLiteral("stretch"), QStringLiteral("dance")},
                                                texts.enumeration);
    if (!document.value(u"memoryEnabled").toBool()
        && (!company.isEmpty() || !activity.isEmpty() || !document.value(u"cards").toArray().isEmpty()))
        refuse(texts.privateValues);

    const QJsonObject lastKinds = FieldCheck::object(document.value(u"lastKinds"), texts.object);
    requireExactKeySet(lastKinds, {},
                       {QStringLiteral("touch"), QStringLiteral("play"), QStringLiteral("rest"),
                        QStringLiteral("breathing"), QStringLiteral("water"), QStringLiteral("movement")},
                       texts.missing, texts.unknown);
    for (auto it = lastKinds.constBegin(); it != lastKinds.constEnd(); ++it)
        integer(it.value(), 0, budgetTime, texts);

    // Credits and invitations never go back in time.
    double lowest = 0;
    for (const QJsonValue &element : FieldCheck::array(document.value(u"credits"), kMostCredits, texts.array)) {
        const QJsonObject credit = FieldCheck::object(element, texts.object);
        requireExactKeySet(credit, {QStringLiteral("at"), QStringLiteral("touch")}, {}, texts.missing, texts.unknown);
        lowest = integer(credit.value(u"at"), lowest, budgetTime, texts);
        FieldCheck::boolean(credit.value(u"touch"), texts.boolean);
    }
    lowest = 0;
    for (const QJsonValue &element : FieldCheck::array(document.value(u"invites"), kMostInvites, texts.array))
        lowest = integer(element, lowest, budgetTime, texts);
}

} // namespace JourneyFile
