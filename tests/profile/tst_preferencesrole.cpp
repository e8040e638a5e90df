/*
 * Tests validatePreferencesRole and preferencesIdentity. validatePreferencesRole returns a
 * preferences object unchanged or throws std::runtime_error with a short message.
 * preferencesIdentity parses raw bytes and returns only the profile and pet ids, or an empty
 * object with error text. versionOne and versionTwo build the two accepted schemas. with() derives
 * each variant by inserting or replacing one key, or removing it when given an undefined value.
 * The rows cover which keys each version allows, the ranges and types of values, and which error
 * wins when several fields are bad at once.
 */
#include "profile/preferencesrole.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QTest>

#include <stdexcept>

namespace {

// Canonical lower-case UUIDs; rows upper-case or brace them to test the canonical-form checks.
const QString kProfile = QStringLiteral("6f1c1f8e-3b7a-4d2e-9c55-0d2b8f8a9e11");
const QString kPet = QStringLiteral("a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d");

QJsonObject versionOne()
{
    // Version 1 has exactly these nine keys; any other key in a version-1 object is reported as an
    // unknown field.
    return {{"schemaVersion", 1},        {"productID", "pet-mipo"},  {"flavor", "qt-m1-preview"},
            {"scope", "device-local-preview"}, {"localProfileID", kProfile}, {"petInstanceID", kPet},
            {"scalePercent", 100},       {"soundEnabled", true},     {"reduceMotion", false}};
}

QJsonObject versionTwo()
{
    // Version 2 needs its own flavor plus four reminder fields on top of the version-1 keys.
    QJsonObject object = versionOne();
    object.insert("schemaVersion", 2);
    object.insert("flavor", "qt-preview");
    object.insert("waterEnabled", true);
    object.insert("movementEnabled", false);
    object.insert("waterMinutes", 45);
    object.insert("movementMinutes", 60);
    return object;
}

// A JSON value written exactly as given, e.g. "1.0".
QJsonValue literal(const char *json)
{
    // Wrapping the text in an array lets fromJson parse a bare scalar, since a JSON document must
    // be an array or object. The value keeps its written form, so "1.0" arrives as a double.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    // An undefined value removes the key, so one helper covers both "missing" and "changed" rows.
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

} // namespace

class TestPreferencesRole : public QObject
{
    Q_OBJECT

private slots:
    void validate_data();
    void validate();
    void identity_data();
    void identity();
};

void TestPreferencesRole::validate_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("error");

    const QJsonValue absent(QJsonValue::Undefined);
    const QString version = QStringLiteral("Unsupported preferences version");
    const QString unknown = QStringLiteral("Unknown field/version; original preserved");

    QTest::newRow("v1") << versionOne() << "";
    QTest::newRow("v2") << versionTwo() << "";
    // A reminder key is valid in version 2 but unknown in version 1.
    QTest::newRow("v1 with reminder key") << with(versionOne(), "waterEnabled", true) << unknown;
    QTest::newRow("v1 with stranger") << with(versionOne(), "theme", "dark") << unknown;
    QTest::newRow("v2 without waterMinutes") << with(versionTwo(), "waterMinutes", absent) << "Missing field";
    QTest::newRow("v1 without reduceMotion") << with(versionOne(), "reduceMotion", absent) << "Missing field";
    // 1.0 counts as version 1, while the string "1" and a missing version are unsupported.
    QTest::newRow("schema 1.0") << with(versionOne(), "schemaVersion", literal("1.0")) << "";
    QTest::newRow("schema 3") << with(versionOne(), "schemaVersion", 3) << version;
    QTest::newRow("schema text") << with(versionOne(), "schemaVersion", "1") << version;
    QTest::newRow("schema missing") << with(versionOne(), "schemaVersion", absent) << version;
    // A flavor that does not match the version number is a version error. It still wins when an
    // unknown key is also present, so the version check runs before the unknown-field check.
    QTest::newRow("v2 with v1 flavor") << with(versionTwo(), "flavor", "qt-m1-preview") << version;
    QTest::newRow("v2 with v1 flavor and stranger")
        << with(with(versionTwo(), "flavor", "qt-m1-preview"), "theme", "dark") << version;
    QTest::newRow("v1 with v2 flavor") << with(versionOne(), "flavor", "qt-preview") << version;
    QTest::newRow("other product") << with(versionOne(), "productID", "pet-other") << version;
    QTest::newRow("other scope") << with(versionTwo(), "scope", "roaming") << version;
    // The scale must be a whole number from 75 to 150; a string or 100.5 is an invalid number.
    QTest::newRow("scale 75") << with(versionOne(), "scalePercent", 75) << "";
    QTest::newRow("scale 150") << with(versionOne(), "scalePercent", 150) << "";
    QTest::newRow("scale 74") << with(versionOne(), "scalePercent", 74) << "Invalid number";
    QTest::newRow("scale 151") << with(versionOne(), "scalePercent", 151) << "Invalid number";
    QTest::newRow("scale 100.5") << with(versionOne(), "scalePercent", 100.5) << "Invalid number";
    QTest::newRow("scale text") << with(versionOne(), "scalePercent", "100") << "Invalid number";
    QTest::newRow("sound as text") << with(versionOne(), "soundEnabled", "true") << "Invalid boolean";
    QTest::newRow("motion as number") << with(versionOne(), "reduceMotion", 0) << "Invalid boolean";
    QTest::newRow("water flag as null") << with(versionTwo(), "waterEnabled", QJsonValue()) << "Invalid boolean";
    // Reminder minutes must be whole numbers from 1 to 240.
    QTest::newRow("water minutes 0") << with(versionTwo(), "waterMinutes", 0) << "Invalid number";
    QTest::newRow("water minutes 241") << with(versionTwo(), "waterMinutes", 241) << "Invalid number";
    QTest::newRow("water minutes 1") << with(versionTwo(), "waterMinutes", 1) << "";
    QTest::newRow("movement minutes 240") << with(versionTwo(), "movementMinutes", 240) << "";
    QTest::newRow("movement minutes 2.5") << with(versionTwo(), "movementMinutes", 2.5) << "Invalid number";
    // An upper-case or all-zero UUID must be refused as non-canonical, while a braced one fails
    // earlier as an invalid string.
    QTest::newRow("profile upper case") << with(versionOne(), "localProfileID", kProfile.toUpper())
                                        << "Canonical UUID required";
    QTest::newRow("pet nil") << with(versionOne(), "petInstanceID", "00000000-0000-0000-0000-000000000000")
                             << "Canonical UUID required";
    QTest::newRow("pet in braces") << with(versionOne(), "petInstanceID", "{" + kPet + "}") << "Invalid string";
    // Identity is checked before the scale, the scale before the flags.
    QTest::newRow("bad pet and bad scale")
        << with(with(versionOne(), "petInstanceID", 1), "scalePercent", 10) << "Invalid string";
    QTest::newRow("bad scale and bad flag")
        << with(with(versionTwo(), "scalePercent", 10), "soundEnabled", 1) << "Invalid number";
    QTest::newRow("bad minutes and bad flag")
        << with(with(versionTwo(), "waterMinutes", 0), "movementEnabled", 1) << "Invalid boolean";
}

// A pass means nothing was thrown and the returned object equals the input; otherwise the thrown
// message must equal the row's text exactly.
void TestPreferencesRole::validate()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, error);
    QString thrown;
    try {
        QCOMPARE(validatePreferencesRole(object), object);
    } catch (const std::runtime_error &e) {
        thrown = QString::fromUtf8(e.what());
    }
    QCOMPARE(thrown, error);
}

void TestPreferencesRole::identity_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // Padding with trailing spaces keeps the document parseable while bringing it to exactly 16384
    // bytes; one more byte exceeds the limit.
    const QByteArray valid = QJsonDocument(versionTwo()).toJson(QJsonDocument::Indented);
    QByteArray padded = valid;
    padded.append(QByteArray(16384 - valid.size(), ' '));
    QTest::newRow("valid") << valid << "";
    QTest::newRow("16384 bytes") << padded << "";
    QTest::newRow("16385 bytes") << padded + ' ' << "Preferences exceed runtime size limit";
    QTest::newRow("empty") << QByteArray() << "Invalid payload size";
    // Inserts a second soundEnabled member at the top-level object's opening brace; versionTwo has
    // no nested objects, so there is only one brace.
    QTest::newRow("duplicate key") << QByteArray(valid).replace("{", "{\"soundEnabled\": true,")
                                   << "Duplicate JSON key";
    QTest::newRow("not json") << QByteArray("pet-mipo") << "Invalid JSON";
    // The same unknown-field rule applies when parsing from bytes.
    QTest::newRow("v1 with reminder") << QJsonDocument(with(versionOne(), "waterMinutes", 5)).toJson()
                                      << "Unknown field/version; original preserved";
}

void TestPreferencesRole::identity()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // Starting from "stale" shows the call always overwrites the text, clearing it on success.
    QString text = QStringLiteral("stale");
    const QJsonObject identity = preferencesIdentity(bytes, &text);
    QCOMPARE(text, error);
    if (error.isEmpty())
        QCOMPARE(identity, (QJsonObject{{"profile", kProfile}, {"pet", kPet}}));
    else
        QVERIFY(identity.isEmpty());
}

QTEST_GUILESS_MAIN(TestPreferencesRole)
#include "tst_preferencesrole.moc"
