/*
 * Drives FileFeeding against a scripted restore backend and hand-written receipts files in a fresh
 * temporary folder. Each test writes the receipts bytes first, then opens a FileFeeding whose
 * profile, owner and pet match the header that receipts() builds. It then checks what the feeding
 * lists for QML, which message it reports and what ends up on disk. The backend counts restore
 * calls and can run a hook while a call is in progress, so a test can look at the file
 * mid-restore, inject a save fault or end the session at that moment.
 */
#include "tools/feedingbackend.h"
#include "tools/filefeeding.h"
#include "storage/identity.h"
#include "storage/statefile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Expected for every receipts file that is read but rejected, including one that is not JSON at
// all; only the oversized file gets a different message.
const QString kDamaged = QStringLiteral("投喂收据损坏或所属档案不符，原文件已保留。");

// Scripted backend: each restoreItem call counts itself, notes the snapshot path, runs `during`
// while still inside the call and samples stillCurrent. It then reports reportedPath and failure,
// and succeeds exactly when failure is empty; the second map argument is ignored.
class ScriptedBackend final : public FeedingBackend
{
public:
    bool restoreItem(const QVariantMap &snapshot, const QVariantMap &, const std::function<bool()> &stillCurrent,
                     QString *actualPath, QString *error) override
    {
        ++calls;
        restored.append(snapshot.value(QStringLiteral("path")).toString());
        if (during)
            during();
        // Sampled after `during`, so a test that ends the session inside the hook sees false here.
        currentAfter = stillCurrent();
        *actualPath = reportedPath;
        *error = failure;
        return failure.isEmpty();
    }

    int calls = 0;
    QStringList restored;
    QString failure;
    QString reportedPath;
    bool currentAfter = true;
    // Runs inside restoreItem before anything is reported, which is the only moment a test can
    // observe or change state while the backend is acting.
    std::function<void()> during;
};

// The default id is a fresh UUID on every call, so receipts are distinct unless a test passes the
// same id twice.
QJsonObject receipt(const QString &state, const QString &path = QStringLiteral("/home/user/a.txt"),
                    const QString &id = Identity::newUuid())
{
    return QJsonObject {{QStringLiteral("id"), id},
                        {QStringLiteral("state"), state},
                        {QStringLiteral("snapshot"), QJsonObject {{QStringLiteral("identity"), QStringLiteral("i")},
                                                                  {QStringLiteral("path"), path}}}};
}

// The receipt with a key of the feeding flow's own, carried along.
QJsonObject withNote(QJsonObject record, const QJsonValue &note)
{
    record.insert(QStringLiteral("note"), note);
    return record;
}

// Profile and owner are fixed to what open() passes, so only the pet argument can make the file
// belong to someone else. Compact output keeps the byte counts exact.
QByteArray receipts(const QJsonArray &records, const QString &pet = QStringLiteral("pet"))
{
    return QJsonDocument(QJsonObject {{QStringLiteral("schema"), QStringLiteral("mipo-file-feeding/v1")},
                                      {QStringLiteral("profile"), QStringLiteral("profile")},
                                      {QStringLiteral("owner"), QStringLiteral("guest")},
                                      {QStringLiteral("pet"), pet},
                                      {QStringLiteral("records"), records}})
        .toJson(QJsonDocument::Compact);
}

// Receipts padded with a carried-along key so the file is exactly `size` bytes.
QByteArray receiptsOfSize(qsizetype size)
{
    const auto padded = [](qsizetype length) {
        QJsonObject record = receipt(QStringLiteral("recycled"));
        record.insert(QStringLiteral("note"), QString(length, u'n'));
        return record;
    };
    QJsonArray records;
    // Adds 100000-character notes while more than 120000 bytes are still missing, which leaves a
    // gap of at most 120000 for one final record.
    while (receipts(records).size() + 120000 < size)
        records.append(padded(100000));
    // The empty-note record measures how many bytes the last note needs. For example, if the file
    // with it is 200400 bytes and size is 250000, missing is 49600, and the replacement note gets
    // 49600 'n' characters, each one byte in the compact UTF-8 text.
    records.append(padded(0));
    const qsizetype missing = size - receipts(records).size();
    records.removeLast();
    records.append(padded(missing));
    const QByteArray bytes = receipts(records);
    // qFatal aborts the whole run if the arithmetic misses by even one byte.
    if (bytes.size() != size)
        qFatal("padded receipts have %lld bytes", qlonglong(bytes.size()));
    return bytes;
}

} // namespace

// The dormant file feeding: its receipts file and the way back, on a scripted backend.
class FileFeedingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void noBackendHere();
    void refusedAtLoad_data();
    void refusedAtLoad();
    void exactlyFourMebibytesIsRead();
    void fullestReceiptsAreRead();
    void interruptedStepsAreListedForAPerson();
    void restoreRecordsBeforeAndAfter_data();
    void restoreRecordsBeforeAndAfter();
    void anotherWriterStopsTheRestoreBeforeTheBackend();
    void lostFinalSaveStopsTheStore();
    void sessionEndHidesAndStopsRestores();

private:
    // The file sits inside a `tools` subfolder, which write() creates first and which
    // exactlyFourMebibytesIsRead links to.
    QString path() const { return m_dir->filePath(QStringLiteral("tools/tools-x.json.feeding")); }
    std::unique_ptr<FileFeeding> open()
    {
        return std::make_unique<FileFeeding>(path(), QStringLiteral("profile"), QStringLiteral("guest"),
                                             QStringLiteral("pet"), m_backend);
    }
    bool write(const QByteArray &bytes) const
    {
        return QDir().mkpath(QFileInfo(path()).absolutePath()) && TestFiles::write(path(), bytes);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared, so the test keeps a handle for scripting and inspecting the same backend the
    // FileFeeding uses.
    std::shared_ptr<ScriptedBackend> m_backend;
};

// Qt Test calls init before every test function, so each one starts with an empty folder and a
// backend with no calls.
void FileFeedingTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_backend = std::make_shared<ScriptedBackend>();
}

void FileFeedingTest::noBackendHere()
{
    // No backend is made where these tests run. With a null backend the feeding is unhealthy,
    // reports the same message as the linked-folder case and creates no receipts file.
    QVERIFY(!makeFeedingBackend());
    FileFeeding feeding(path(), QStringLiteral("profile"), QStringLiteral("guest"), QStringLiteral("pet"), nullptr);
    QVERIFY(!feeding.healthy());
    QCOMPARE(feeding.message(), QStringLiteral("投喂收据目录不可验证，未执行文件操作。"));
    QVERIFY(!QFileInfo::exists(path()));
}

void FileFeedingTest::refusedAtLoad_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QJsonArray many;
    // 501 receipts, one more than the 500 that fullestReceiptsAreRead shows are accepted.
    for (int i = 0; i < 501; ++i)
        many.append(receipt(QStringLiteral("recycled")));
    const QString id = Identity::newUuid();
    QTest::newRow("501 receipts") << receipts(many) << kDamaged;
    QTest::newRow("repeated id") << receipts({receipt(QStringLiteral("recycled"), QStringLiteral("/a"), id),
                                               receipt(QStringLiteral("recycled"), QStringLiteral("/b"), id)})
                                 << kDamaged;
    QTest::newRow("relative path") << receipts({receipt(QStringLiteral("recycled"), QStringLiteral("a.txt"))}) << kDamaged;
    QTest::newRow("unknown state") << receipts({receipt(QStringLiteral("gone"))}) << kDamaged;
    QTest::newRow("another pet") << receipts({}, QStringLiteral("other")) << kDamaged;
    QTest::newRow("not JSON") << QByteArray("{") << kDamaged;
    // The file that reads fine at exactly maxFileBytes, plus one trailing space. It is still
    // well-formed JSON, so only its size refuses it, and with a message other than kDamaged.
    QTest::newRow("one byte over 4 MiB") << receiptsOfSize(FileFeeding::maxFileBytes) + ' '
                                         << QStringLiteral("投喂收据不可读，原文件已保留。");
    // What receipts carry along is bounded with the file.
    QJsonArray carrying;
    for (int i = 0; i < 2; ++i)
        carrying.append(withNote(receipt(QStringLiteral("recycled")), QJsonArray::fromVariantList(QVariantList(33000, 0))));
    QTest::newRow("carried keys past the values bound") << receipts(carrying) << kDamaged;
    QJsonArray nested;
    // Six wraps around an empty array give seven nested arrays, deeper than the three-level native
    // entries that fullestReceiptsAreRead accepts.
    for (int level = 1; level < 7; ++level)
        nested = QJsonArray{nested};
    QTest::newRow("a carried key past the depth bound")
        << receipts({withNote(receipt(QStringLiteral("recycled")), nested)}) << kDamaged;
}

// 500 receipts with every key and 16 native entries, and what they carry along up to the bounds, are read.
void FileFeedingTest::fullestReceiptsAreRead()
{
    QJsonObject native;
    for (int i = 0; i < 16; ++i)
        native.insert(QStringLiteral("n%1").arg(i), QJsonArray {QJsonArray {QJsonArray()}});
    QJsonArray records;
    for (int i = 0; i < 500; ++i) {
        QJsonObject record = receipt(QStringLiteral("recycled"));
        record.insert(QStringLiteral("native"), native);
        record.insert(QStringLiteral("message"), QStringLiteral("已移入废纸篓。"));
        record.insert(QStringLiteral("actualPath"), QStringLiteral("/home/user/a.txt"));
        // Each receipt also carries a 60-number note, so the whole file carries 30000 of them.
        records.append(withNote(record, QJsonArray::fromVariantList(QVariantList(60, 0))));
    }
    QVERIFY(write(receipts(records)));
    const auto feeding = open();
    QVERIFY(feeding->healthy());
    // All 500 are listed, so 500 receipts are within the limit that the 501-receipt row of
    // refusedAtLoad goes past.
    QCOMPARE(feeding->receiptsForQml().size(), 500);
}

void FileFeedingTest::refusedAtLoad()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QVERIFY(write(bytes));
    const auto feeding = open();
    QVERIFY(!feeding->healthy());
    QCOMPARE(feeding->message(), message);
    QVERIFY(feeding->receiptsForQml().isEmpty());
    // A refusal never rewrites the file; it stays byte-for-byte as written.
    QCOMPARE(TestFiles::read(path()), bytes);
}

void FileFeedingTest::exactlyFourMebibytesIsRead()
{
    // Pairs with the one-byte-over row in refusedAtLoad: a file of exactly maxFileBytes is still
    // read.
    QVERIFY(write(receiptsOfSize(FileFeeding::maxFileBytes)));
    const auto feeding = open();
    QVERIFY(feeding->healthy());
    QVERIFY(!feeding->receiptsForQml().isEmpty());

    // A folder above the receipts that is a link makes them unverifiable.
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("tools")), m_dir->filePath(QStringLiteral("linked"))));
    FileFeeding linked(m_dir->filePath(QStringLiteral("linked/tools-x.json.feeding")), QStringLiteral("profile"),
                       QStringLiteral("guest"), QStringLiteral("pet"), m_backend);
    QCOMPARE(linked.message(), QStringLiteral("投喂收据目录不可验证，未执行文件操作。"));
}

void FileFeedingTest::interruptedStepsAreListedForAPerson()
{
    const QJsonObject pending = receipt(QStringLiteral("pending"));
    QVERIFY(write(receipts({pending, receipt(QStringLiteral("restoring")), receipt(QStringLiteral("restored"))})));
    const auto feeding = open();
    const QVariantList list = feeding->receiptsForQml();
    // Three receipts give two entries. The restored one is not listed, and the pending and
    // restoring ones show as unknown with restore disabled, named after the file name of their
    // snapshot path.
    QCOMPARE(list.size(), 2);
    for (const QVariant &entry : list) {
        const QVariantMap map = entry.toMap();
        QCOMPARE(map.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
        QCOMPARE(map.value(QStringLiteral("canRestore")).toBool(), false);
        QCOMPARE(map.value(QStringLiteral("name")).toString(), QStringLiteral("a.txt"));
    }
    // Restore is refused both for an interrupted receipt and for an id not in the file, each with
    // its own message, before the backend is ever called.
    QVERIFY(!feeding->restore(pending.value(QStringLiteral("id")).toString()));
    QCOMPARE(feeding->message(), QStringLiteral("此记录不是已确认的可恢复项目，请查看系统回收站。"));
    QVERIFY(!feeding->restore(Identity::newUuid()));
    QCOMPARE(feeding->message(), QStringLiteral("当前本机档案没有这项投喂收据。"));
    QCOMPARE(m_backend->calls, 0);
}

void FileFeedingTest::restoreRecordsBeforeAndAfter_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("actualPath");
    QTest::addColumn<QString>("state");

    // An empty failure means the backend succeeds; the state column is then unused because the
    // record is gone.
    QTest::newRow("restored") << "" << "" << "";
    // Failing without a reported path puts the record back to recycled, still restorable. Failing
    // with a path records it as unknown along with that path.
    QTest::newRow("failed, item untouched") << "回收站里找不到它。" << "" << "recycled";
    QTest::newRow("failed, item somewhere else") << "恢复结果不确定。" << "/home/user/a (2).txt" << "unknown";
}

void FileFeedingTest::restoreRecordsBeforeAndAfter()
{
    QFETCH(QString, failure);
    QFETCH(QString, actualPath);
    QFETCH(QString, state);
    const QJsonObject item = receipt(QStringLiteral("recycled"));
    const QString id = item.value(QStringLiteral("id")).toString();
    QVERIFY(write(receipts({item})));
    const auto feeding = open();
    m_backend->failure = failure;
    m_backend->reportedPath = actualPath;
    // Runs inside the backend call, so it proves the restoring state was saved first. A failing
    // QVERIFY here returns only from the lambda but still fails the test.
    m_backend->during = [this, id] {
        // The intent is on disk before the backend acts.
        QVERIFY(TestFiles::read(path()).contains("\"restoring\""));
    };

    QCOMPARE(feeding->restore(id), failure.isEmpty());
    QCOMPARE(m_backend->calls, 1);
    const QJsonArray records
        = QJsonDocument::fromJson(TestFiles::read(path())).object().value(QStringLiteral("records")).toArray();
    if (failure.isEmpty()) {
        QCOMPARE(feeding->message(), QStringLiteral("已恢复原位置。"));
        // Success removes the record from both the file and the list.
        QVERIFY(records.isEmpty());
        QVERIFY(feeding->receiptsForQml().isEmpty());
        return;
    }
    QCOMPARE(feeding->message(), failure);
    QCOMPARE(records.first().toObject().value(QStringLiteral("state")).toString(), state);
    QCOMPARE(records.first().toObject().value(QStringLiteral("actualPath")).toString(), actualPath);
    // Only a record back in the recycled state offers restore again.
    QCOMPARE(feeding->receiptsForQml().first().toMap().value(QStringLiteral("canRestore")).toBool(),
             state == QLatin1String("recycled"));
}

void FileFeedingTest::anotherWriterStopsTheRestoreBeforeTheBackend()
{
    const QJsonObject item = receipt(QStringLiteral("recycled"));
    QVERIFY(write(receipts({item})));
    const auto feeding = open();
    // Another writer replaces the file after it was loaded, adding a receipt.
    const QByteArray theirs = receipts({item, receipt(QStringLiteral("recycled"))});
    QVERIFY(write(theirs));
    // The second attempt shows that the refusal persists; the feeding does not take the changed
    // file in.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!feeding->restore(item.value(QStringLiteral("id")).toString()));
        QCOMPARE(feeding->message(), QStringLiteral("投喂收据已被其他进程修改，未执行操作；请重新打开。"));
    }
    QCOMPARE(m_backend->calls, 0);
    QCOMPARE(TestFiles::read(path()), theirs);
}

void FileFeedingTest::lostFinalSaveStopsTheStore()
{
    const QJsonObject item = receipt(QStringLiteral("recycled"));
    QVERIFY(write(receipts({item, receipt(QStringLiteral("recycled"))})));
    const auto feeding = open();
    std::unique_ptr<StateFile::ScopedFaultHook> hook;
    m_backend->during = [this, &hook] {
        // Installed only once the backend is running, so the restoring save before the call
        // succeeds and only the save after it fails at Commit.
        hook = std::make_unique<StateFile::ScopedFaultHook>(StateFile::failStep(StateFile::Step::Commit, path()));
    };
    QVERIFY(!feeding->restore(item.value(QStringLiteral("id")).toString()));
    hook.reset();
    QCOMPARE(m_backend->calls, 1);
    QCOMPARE(feeding->message(), QStringLiteral("系统已处理恢复，但收据保存失败；请核实原位置，不会自动重试。"));
    // The feeding turns unhealthy and the file still says restoring, which
    // interruptedStepsAreListedForAPerson shows lists as unknown on the next load.
    QVERIFY(!feeding->healthy());
    QVERIFY(TestFiles::read(path()).contains("\"restoring\""));
}

void FileFeedingTest::sessionEndHidesAndStopsRestores()
{
    const QJsonObject item = receipt(QStringLiteral("recycled"));
    QVERIFY(write(receipts({item})));
    auto feeding = open();
    FileFeeding *raw = feeding.get();
    // Takes a raw pointer because the test keeps owning the unique_ptr, and the object outlives
    // the call.
    m_backend->during = [raw] { raw->invalidateSession(); };
    m_backend->failure = QStringLiteral("停止。");
    QVERIFY(!feeding->restore(item.value(QStringLiteral("id")).toString()));
    QVERIFY(!m_backend->currentAfter);
    QVERIFY(feeding->receiptsForQml().isEmpty());
    QVERIFY(!feeding->restore(item.value(QStringLiteral("id")).toString()));
    QCOMPARE(feeding->message(), QStringLiteral("当前档案暂不可恢复文件。"));

    // The next object of a new session reads the receipts afresh.
    feeding = open();
    // The receipt is still in the file after the failed restore, so a fresh object lists it again.
    QCOMPARE(feeding->receiptsForQml().size(), 1);
}

QTEST_GUILESS_MAIN(FileFeedingTest)
#include "tst_filefeeding.moc"
