/*
 * Shared fixtures for the business tests: a main macro that fixes the time zone before the
 * application starts, two clocks the test steps by hand, whole-file read and write helpers, the
 * state path built from the owner ids, and a state document in the form the model writes. Tests
 * build a LocalBusiness from FakeClocks::clocks(), change files with writeAll and stateDocument,
 * and read results back through readState, stateDevelopment and entries.
 */
#pragma once

#include "business/localbusiness.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QTest>

#include <memory>
#include <time.h>

// Every business test runs in Berlin time, so daylight-saving days are real ones.
#define MIPO_BUSINESS_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        qputenv("TZ", "Europe/Berlin");                                                                                \
        tzset();                                                                                                       \
        QCoreApplication app(argc, argv);                                                                              \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

namespace BusinessTest {

// Default profile and pet ids; statePath and stateDocument use them unless a test names others.
inline const QString profile = QStringLiteral("profile-a");
inline const QString pet = QStringLiteral("pet-a");

// Seconds since the epoch of an ISO date-time with offset, e.g. "2026-03-23T08:00:00+01:00".
inline double wallAt(const QString &iso)
{
    const QDateTime moment = QDateTime::fromString(iso, Qt::ISODate);
    Q_ASSERT(moment.isValid());
    // Milliseconds become fractional seconds: 1500 ms gives 1.5.
    return double(moment.toMSecsSinceEpoch()) / 1000.0;
}

// Both clocks, stepped by the test. Shared so a model may outlive a copy.
struct FakeClocks
{
    // The monotonic clock starts at 1000 s, and the wall clock starts at a fixed ISO moment with
    // an offset.
    std::shared_ptr<double> mono = std::make_shared<double>(1000.0);
    std::shared_ptr<double> wall = std::make_shared<double>(wallAt(QStringLiteral("2026-03-23T08:00:00+01:00")));

    // The lambdas hold copies of the shared pointers, so a model keeps reading the values
    // advance() changes even after this FakeClocks is copied or replaced.
    LocalBusiness::Clocks clocks() const
    {
        auto m = mono;
        auto w = wall;
        return LocalBusiness::Clocks {[m] { return *m; }, [w] { return *w; }, false};
    }
    // Both clocks move by the same amount, so the gap between wall and monotonic time stays fixed
    // unless a test sets one directly.
    void advance(double seconds)
    {
        *mono += seconds;
        *wall += seconds;
    }
};

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written; the file is truncated first.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QString statePath(const QString &directory, const QString &owner = QString(),
                         const QString &profileId = profile, const QString &petId = pet)
{
    // The name is fileIdFor(profile, owner, pet) plus ".json"; a guest record has an empty owner.
    return directory + QLatin1Char('/') + LocalBusiness::fileIdFor(profileId, owner, petId) + QStringLiteral(".json");
}

inline QJsonObject readState(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

inline QJsonObject stateDevelopment(const QString &path)
{
    return readState(path).value(QStringLiteral("development")).toObject();
}

// A state file as the model writes it, for fixtures to change one thing in.
inline QJsonObject stateDocument(const QJsonObject &development, const QString &owner = QString())
{
    // Top-level keys as the model writes them; owner is [profile, owner, pet] in that order, and
    // the tests change a single key to make each fault.
    return QJsonObject {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("owner"), QJsonArray {profile, owner, pet}},
        {QStringLiteral("development"), development},
        {QStringLiteral("workPlan"),
         QJsonObject {{QStringLiteral("periods"), QJsonArray()}, {QStringLiteral("weekdays"), QJsonArray {2, 3, 4, 5, 6}}}},
        {QStringLiteral("offWorkTimes"), QJsonArray()},
        {QStringLiteral("breathingMinutes"), 3},
        {QStringLiteral("icons"),
         QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("demo-notes")},
                                  {QStringLiteral("name"), QStringLiteral("工作笔记 · 模拟")},
                                  {QStringLiteral("x"), 150},
                                  {QStringLiteral("y"), 170}}}},
        {QStringLiteral("receipt"), QJsonObject()},
    };
}

inline QByteArray compact(const QJsonObject &object)
{
    // Compact form with no whitespace, so byte comparisons and the size-cap padding are exact.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QStringList entries(const QString &directory)
{
    // Hidden and system entries are listed too, sorted by name, so a leftover lock, temporary or
    // backup file changes the list the tests compare.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

} // namespace BusinessTest
