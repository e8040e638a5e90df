#include "tools/linuxtools.h"
#include "tools/localtools.h"
#include "toolsfixture.h"
#include "urlcatcher.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace ToolsFixture;

namespace {

const QString kList = QStringLiteral("快捷方式格式、数量或分组无效。");
const QString kInvalidAddress = QStringLiteral("请输入有效的网址。");
const QString kHttpOnly = QStringLiteral("仅支持 http 或 https 网页地址。");
const QString kNoAccount = QStringLiteral("请输入没有账号密码的 http 或 https 网页地址。");

QVariantMap shared(const QString &kind, const QVariantMap &extra = {})
{
    QVariantMap item {{QStringLiteral("id"), Identity::newUuid()},
                      {QStringLiteral("kind"), kind},
                      {QStringLiteral("name"), QStringLiteral("item")},
                      {QStringLiteral("pinned"), false}};
    if (kind == QLatin1String("website"))
        item.insert(QStringLiteral("website"), QStringLiteral("https://example.org"));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        item.insert(it.key(), it.value());
    return item;
}

QString idOf(const QVariant &entry)
{
    return entry.toMap().value(QStringLiteral("id")).toString();
}

} // namespace

// Quick shortcuts and groups: the list rules, the web address rule, the add-or-update operation with
// its identity binding, opening, pinning, moving and the one-step undo.
class ShortcutsTest : public QObject
{
    Q_OBJECT

private slots:
    void webAddress_data();
    void webAddress();
    void listRules_data();
    void listRules();
    void updateRefusals_data();
    void updateRefusals();
    void fourKindsOpenOnlyTheChosenItems();
    void editKeepsTheBindingWithoutAskingAgain();
    void undoRestoresOnlyTheLastRemoval();
    void moveAmongPinnedOnly_data();
    void moveAmongPinnedOnly();
    void groupRules();
};

void ShortcutsTest::webAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");

    QTest::newRow("bare host") << "example.org" << "https://example.org" << "";
    QTest::newRow("host and path") << " example.org/docs " << "https://example.org/docs" << "";
    QTest::newRow("port and path") << "https://example.org:8443/a" << "https://example.org:8443/a" << "";
    QTest::newRow("upper-case scheme") << "HTTP://Example.org" << "http://example.org" << "";
    QTest::newRow("space inside") << "exa mple.org" << "" << kInvalidAddress;
    QTest::newRow("empty") << "  " << "" << kInvalidAddress;
    QTest::newRow("backslash") << "example.org\\a" << "" << kInvalidAddress;
    QTest::newRow("missing colon") << "HTTPS//example.org" << "" << kInvalidAddress;
    QTest::newRow("host with port, no scheme") << "example.org:80" << "" << kHttpOnly;
    QTest::newRow("mail address") << "mailto:someone@example.org" << "" << kHttpOnly;
    QTest::newRow("javascript") << "javascript:alert(1)" << "" << kHttpOnly;
    QTest::newRow("leading slash") << "/etc/passwd" << "" << kHttpOnly;
    QTest::newRow("file address") << "file:///etc/passwd" << "" << kNoAccount;
    QTest::newRow("ftp") << "ftp://example.org" << "" << kNoAccount;
    QTest::newRow("user and password") << "https://user:secret@example.org" << "" << kNoAccount;
}

void ShortcutsTest::webAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QString, error);
    QString reason;
    QCOMPARE(LocalTools::normalizedWebAddress(text, &reason), address);
    QCOMPARE(reason, error);
}

void ShortcutsTest::listRules_data()
{
    QTest::addColumn<QVariantList>("shortcuts");
    QTest::addColumn<QVariantList>("groups");
    QTest::addColumn<bool>("sharedForm");
    QTest::addColumn<QString>("error");

    const QVariantMap work = group(QStringLiteral("Work"));
    QVariantMap upper = group(QStringLiteral("WORK"));
    QVariantList sameId = websites(2);
    sameId[1] = with(sameId[1].toMap(), QStringLiteral("id"), idOf(sameId[0]));
    const auto local = [](const QString &kind, const QVariantMap &extra) {
        QVariantMap entry {{QStringLiteral("id"), Identity::newUuid()}, {QStringLiteral("kind"), kind},
                           {QStringLiteral("name"), QStringLiteral("x")}, {QStringLiteral("pinned"), false}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            entry.insert(it.key(), it.value());
        return QVariantList {entry};
    };

    QTest::newRow("2000 shortcuts") << websites(2000) << QVariantList() << false << "";
    QTest::newRow("2001 shortcuts") << websites(2001) << QVariantList() << false << kList;
    QTest::newRow("6 pinned") << websites(6, 6) << QVariantList() << false << "";
    QTest::newRow("7 pinned") << websites(7, 7) << QVariantList() << false << kList;
    QTest::newRow("duplicate id") << sameId << QVariantList() << false << kList;
    QTest::newRow("Home and HOME") << QVariantList() << QVariantList {work, upper} << false << kList;
    QTest::newRow("Home and Home 2") << QVariantList() << QVariantList {work, group(QStringLiteral("Work 2"))} << false << "";
    QTest::newRow("201 groups") << QVariantList() << QVariantList(201, group(QStringLiteral("x"))) << false << kList;
    QTest::newRow("pinned as text") << local(QStringLiteral("website"), {{QStringLiteral("pinned"), QStringLiteral("true")},
                                                                       {QStringLiteral("target"), QStringLiteral("https://a.example")}})
                                    << QVariantList() << false << kList;
    QTest::newRow("pinned as 1") << local(QStringLiteral("website"), {{QStringLiteral("pinned"), 1},
                                                                    {QStringLiteral("target"), QStringLiteral("https://a.example")}})
                                 << QVariantList() << false << kList;
    QTest::newRow("folder with empty target") << local(QStringLiteral("folder"), {{QStringLiteral("target"), QString()}})
                                              << QVariantList() << false << "";
    QTest::newRow("folder with relative target") << local(QStringLiteral("folder"), {{QStringLiteral("target"), QStringLiteral("docs")}})
                                                 << QVariantList() << false << kList;
    QTest::newRow("identity of 513") << local(QStringLiteral("file"), {{QStringLiteral("identity"), QString(513, u'1')}})
                                     << QVariantList() << false << kList;
    QTest::newRow("website without address") << local(QStringLiteral("website"), {}) << QVariantList() << false
                                             << kInvalidAddress;
    QTest::newRow("unknown key") << local(QStringLiteral("file"), {{QStringLiteral("icon"), QStringLiteral("x")}})
                                 << QVariantList() << false << kList;
    QTest::newRow("empty group id is no group") << local(QStringLiteral("file"), {{QStringLiteral("groupID"), QString()}})
                                                << QVariantList() << false << "";
    QTest::newRow("shared website") << QVariantList {shared(QStringLiteral("website"))} << QVariantList() << true << "";
    QTest::newRow("shared item with target") << QVariantList {shared(QStringLiteral("file"), {{QStringLiteral("target"), QStringLiteral("/a")}})}
                                             << QVariantList() << true << kList;
    QTest::newRow("shared item with bookmark") << QVariantList {shared(QStringLiteral("file"), {{QStringLiteral("bookmark"), QStringLiteral("AA==")}})}
                                               << QVariantList() << true << kList;
    QTest::newRow("shared application with website")
        << QVariantList {shared(QStringLiteral("application"), {{QStringLiteral("website"), QStringLiteral("https://a.example")}})}
        << QVariantList() << true << kList;
    QTest::newRow("shared application with null website")
        << QVariantList {shared(QStringLiteral("application"), {{QStringLiteral("website"), QVariant::fromValue(nullptr)}})}
        << QVariantList() << true << "";
}

void ShortcutsTest::listRules()
{
    QFETCH(QVariantList, shortcuts);
    QFETCH(QVariantList, groups);
    QFETCH(bool, sharedForm);
    QFETCH(QString, error);
    QString reason = QStringLiteral("untouched");
    QCOMPARE(LocalTools::validateShortcuts(shortcuts, groups, sharedForm, &reason), error.isEmpty());
    QCOMPARE(reason, error.isEmpty() ? QStringLiteral("untouched") : error);
}

void ShortcutsTest::updateRefusals_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("status");

    const QString id = Identity::newUuid();
    const QString bad = QStringLiteral("请输入有效的名称和快捷方式类型。");
    const QString mismatch = QStringLiteral("所选项目与快捷方式类型不符。");
    QTest::newRow("id not a UUID") << "42" << "Docs" << "website" << "example.org" << "" << bad;
    QTest::newRow("blank name") << id << "  " << "website" << "example.org" << "" << bad;
    QTest::newRow("name of 501") << id << QString(501, u'n') << "website" << "example.org" << "" << bad;
    QTest::newRow("unknown kind") << id << "Docs" << "Website" << "example.org" << "" << bad;
    QTest::newRow("javascript website") << id << "Docs" << "website" << "javascript:alert(1)" << "" << kHttpOnly;
    QTest::newRow("file address website") << id << "Docs" << "website" << "file:///etc/passwd" << "" << kNoAccount;
    QTest::newRow("group gone") << id << "Docs" << "website" << "example.org" << Identity::newUuid()
                                << QStringLiteral("分组已不存在。");
    QTest::newRow("relative path") << id << "Docs" << "file" << "notes.txt" << ""
                                   << QStringLiteral("请重新选择有效的本机项目。");
    QTest::newRow("missing path") << id << "Docs" << "file" << "@/missing" << ""
                                  << QStringLiteral("请重新选择有效的本机项目。");
    QTest::newRow("application on a text file") << id << "Docs" << "application" << "@/notes.txt" << "" << mismatch;
    QTest::newRow("folder on a file") << id << "Docs" << "folder" << "@/notes.txt" << "" << mismatch;
    QTest::newRow("file on a folder") << id << "Docs" << "file" << "@" << "" << mismatch;
}

void ShortcutsTest::updateRefusals()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QString, group);
    QFETCH(QString, status);
    Profile profile;
    const QString files = profile.temp.filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(files));
    QVERIFY(TestFiles::write(files + QStringLiteral("/notes.txt"), "notes"));
    target.replace(u'@', files);
    LocalTools &tools = profile.start();
    QVERIFY(tools.addShortcut(QStringLiteral("Kept"), QStringLiteral("website"), QStringLiteral("example.org")));
    const QByteArray before = profile.bytes();

    QSignalSpy changed(&tools, &LocalTools::changed);
    QVERIFY(!tools.updateShortcut(id, name, kind, target, false, group));
    QCOMPARE(tools.status(), status);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(tools.shortcuts().size(), 1);
    QCOMPARE(profile.bytes(), before);
}

void ShortcutsTest::fourKindsOpenOnlyTheChosenItems()
{
    Profile profile;
    const QString files = profile.temp.filePath(QStringLiteral("files"));
    const QString program = files + QStringLiteral("/tool.sh");
    const QString folder = files + QStringLiteral("/Projects");
    const QString notes = files + QStringLiteral("/notes.txt");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestFiles::write(program, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(TestFiles::write(notes, "notes"));

    QStringList launched;
    auto native = std::make_shared<PetTools::LinuxTools>([&launched](const QString &path) {
        launched.append(path);
        return true;
    });
    LocalTools tools(profile.directory(), kProfile, kPet, native);
    MipoTest::UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");

    QVERIFY(tools.addShortcut(QStringLiteral("Docs"), QStringLiteral("website"), QStringLiteral("example.org/docs")));
    QVERIFY(tools.addShortcut(QStringLiteral("Tool"), QStringLiteral("application"), program));
    QVERIFY(tools.addShortcut(QStringLiteral("Projects"), QStringLiteral("folder"), QUrl::fromLocalFile(folder).toString()));
    QVERIFY(tools.addShortcut(QStringLiteral("Notes"), QStringLiteral("file"), notes));
    QVERIFY(tools.addShortcut(QStringLiteral("Five"), QStringLiteral("website"), QStringLiteral("five.example")));
    QVERIFY(tools.addShortcut(QStringLiteral("Six"), QStringLiteral("website"), QStringLiteral("six.example")));
    QVERIFY(!tools.addShortcut(QStringLiteral("Seven"), QStringLiteral("website"), QStringLiteral("seven.example")));
    QCOMPARE(tools.status(), QStringLiteral("已置顶 6 项，请先取消一项。"));
    QVERIFY(tools.addShortcut(QStringLiteral("Seven"), QStringLiteral("website"), QStringLiteral("seven.example"), false));

    const QVariantList list = tools.shortcuts();
    QCOMPARE(list.size(), 7);
    const QVariantMap folderEntry = list.at(2).toMap();
    QCOMPARE(folderEntry.value(QStringLiteral("target")).toString(), folder);
    QCOMPARE(folderEntry.value(QStringLiteral("identity")).toString(), native->fileIdentity(folder));

    for (int i = 0; i < 4; ++i) {
        QVERIFY2(tools.openShortcut(idOf(list.at(i))), qPrintable(tools.status()));
        QCOMPARE(tools.status(), QStringLiteral("已请求系统打开所选项目。"));
    }
    QCOMPARE(launched, QStringList {program});
    QCOMPARE(catcher.urls, (QList<QUrl> {QUrl(QStringLiteral("https://example.org/docs")), QUrl::fromLocalFile(folder),
                                         QUrl::fromLocalFile(notes)}));

    // Another file under the same name is not the one the user chose, nor is a folder moved away; the
    // user is asked to choose again in the shortcut's own words, not the backend's.
    const QString notBound = QStringLiteral("原项目已移动、替换或未绑定，请重新选择。");
    QVERIFY(QFile::remove(notes));
    QVERIFY(TestFiles::write(notes, "notes"));
    QVERIFY(!tools.openShortcut(idOf(list.at(3))));
    QCOMPARE(tools.status(), notBound);
    QVERIFY(QDir().rename(folder, folder + QStringLiteral(" (old)")));
    QVERIFY(!tools.openShortcut(idOf(list.at(2))));
    QCOMPARE(tools.status(), notBound);
    QCOMPARE(catcher.urls.size(), 3);

    // One removal is undone in place.
    QVERIFY(tools.removeShortcut(idOf(list.at(1))));
    QVERIFY(tools.canUndoShortcut());
    QVERIFY(tools.undoShortcut());
    QVERIFY(!tools.canUndoShortcut());
    QCOMPARE(tools.shortcuts(), list);

    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void ShortcutsTest::editKeepsTheBindingWithoutAskingAgain()
{
    Profile profile;
    const QString notes = profile.temp.filePath(QStringLiteral("notes.txt"));
    QVERIFY(TestFiles::write(notes, "notes"));
    LocalTools &tools = profile.start();
    QVERIFY(tools.addShortcut(QStringLiteral("Notes"), QStringLiteral("file"), notes));
    const QVariantMap added = tools.shortcuts().first().toMap();
    const int calls = profile.native->identityCalls;

    QVERIFY(tools.updateShortcut(idOf(added), QStringLiteral(" Renamed "), QStringLiteral("file"), notes, false,
                                 QString(), QStringLiteral("red")));
    const QVariantMap edited = tools.shortcuts().first().toMap();
    QCOMPARE(profile.native->identityCalls.load(), calls);
    QCOMPARE(edited.value(QStringLiteral("name")).toString(), QStringLiteral("Renamed"));
    QCOMPARE(edited.value(QStringLiteral("bookmark")), added.value(QStringLiteral("bookmark")));
    QCOMPARE(edited.value(QStringLiteral("identity")), added.value(QStringLiteral("identity")));

    // An item the backend cannot identify is not bound at all.
    profile.native->failIdentity = true;
    const QString other = profile.temp.filePath(QStringLiteral("other.txt"));
    QVERIFY(TestFiles::write(other, "other"));
    QVERIFY(!tools.addShortcut(QStringLiteral("Other"), QStringLiteral("file"), other));
    QCOMPARE(tools.status(), QStringLiteral("无法验证所选文件的身份。"));

    // A file shortcut without a bookmark (imported, waiting for a choice) does not open.
    QVariantMap doc = tools.document();
    QVariantMap unbound = doc.value(QStringLiteral("shortcuts")).toList().first().toMap();
    unbound.remove(QStringLiteral("bookmark"));
    doc.insert(QStringLiteral("shortcuts"), QVariantList {unbound});
    QVERIFY(tools.saveDocument(doc, false, QString()));
    QVERIFY(!tools.openShortcut(idOf(unbound)));
    QCOMPARE(tools.status(), QStringLiteral("原项目已移动、替换或未绑定，请重新选择。"));
}

void ShortcutsTest::undoRestoresOnlyTheLastRemoval()
{
    Profile profile;
    const QVariantMap home = group(QStringLiteral("Home"));
    QVariantList list = websites(8, 5);
    QVariantMap grouped = with(list[7].toMap(), QStringLiteral("groupID"), home.value(QStringLiteral("id")));
    list[7] = with(grouped, QStringLiteral("pinned"), true);
    QVERIFY(profile.write(document(list, {home})));
    LocalTools &tools = profile.start();
    QVERIFY(tools.healthy());
    const auto ids = [&tools] {
        QStringList out;
        for (const QVariant &entry : tools.shortcuts())
            out.append(idOf(entry));
        return out;
    };

    // A second removal replaces the first in the undo.
    QVERIFY(tools.removeShortcut(idOf(list[5])));
    QVERIFY(tools.removeShortcut(idOf(list[6])));
    QVERIFY(tools.undoShortcut());
    QVERIFY(!tools.undoShortcut());
    QCOMPARE(ids(), (QStringList {idOf(list[0]), idOf(list[1]), idOf(list[2]), idOf(list[3]), idOf(list[4]),
                                  idOf(list[6]), idOf(list[7])}));

    // Its group went and a sixth pin arrived meanwhile: it comes back ungrouped and unpinned.
    QVERIFY(tools.removeShortcut(idOf(list[7])));
    QVERIFY(tools.removeGroup(home.value(QStringLiteral("id")).toString()));
    QVERIFY(tools.pinShortcut(idOf(list[6]), true));
    QVERIFY(tools.undoShortcut());
    const QVariantMap back = tools.shortcuts().last().toMap();
    QCOMPARE(idOf(back), idOf(list[7]));
    QCOMPARE(back.value(QStringLiteral("pinned")).toBool(), false);
    QVERIFY(!back.contains(QStringLiteral("groupID")));

    // A list that shrank below the old place gets it at its end.
    QVERIFY(tools.removeShortcut(idOf(list[7])));
    QVariantMap doc = tools.document();
    doc.insert(QStringLiteral("shortcuts"), tools.shortcuts().mid(0, 2));
    QVERIFY(tools.saveDocument(doc, false, QString()));
    QVERIFY(tools.undoShortcut());
    QCOMPARE(ids(), (QStringList {idOf(list[0]), idOf(list[1]), idOf(list[7])}));

    QVERIFY(tools.removeShortcut(idOf(list[0])));
    tools.renewSession();
    QVERIFY(!tools.canUndoShortcut());
    QVERIFY(!tools.undoShortcut());
}

void ShortcutsTest::moveAmongPinnedOnly_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("step");
    QTest::addColumn<QList<int>>("order");

    QTest::newRow("first pinned up") << 0 << -1 << QList<int>();
    QTest::newRow("unpinned") << 1 << 1 << QList<int>();
    QTest::newRow("two steps") << 0 << 2 << QList<int>();
    QTest::newRow("last pinned down") << 3 << 1 << QList<int>();
    QTest::newRow("first pinned down over an unpinned one") << 0 << 1 << QList<int> {2, 1, 0, 3};
    QTest::newRow("last pinned up") << 3 << -1 << QList<int> {0, 1, 3, 2};
}

void ShortcutsTest::moveAmongPinnedOnly()
{
    QFETCH(int, index);
    QFETCH(int, step);
    QFETCH(QList<int>, order);
    Profile profile;
    QVariantList list = websites(4, 4);
    list[1] = with(list[1].toMap(), QStringLiteral("pinned"), false);
    QVERIFY(profile.write(document(list)));
    LocalTools &tools = profile.start();
    const QByteArray before = profile.bytes();
    QCOMPARE(tools.moveShortcut(idOf(list[index]), step), !order.isEmpty());
    if (order.isEmpty()) {
        QCOMPARE(profile.bytes(), before);
        return;
    }
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(idOf(tools.shortcuts().at(i)), idOf(list[order[i]]));
}

void ShortcutsTest::groupRules()
{
    Profile profile;
    LocalTools &tools = profile.start();
    QVERIFY(tools.saveGroup(QString(), QStringLiteral("Home")));
    QVERIFY(!tools.saveGroup(QString(), QStringLiteral("HOME")));
    QCOMPARE(tools.status(), QStringLiteral("已有同名分组。"));
    QVERIFY(!tools.saveGroup(QString(), QStringLiteral("   ")));
    QCOMPARE(tools.status(), QStringLiteral("请输入有效分组名称。"));
    const QString id = idOf(tools.groups().first());
    QVERIFY(tools.saveGroup(id, QStringLiteral("home")));
    QCOMPARE(tools.groups().size(), 1);
    QVERIFY(tools.addShortcut(QStringLiteral("In"), QStringLiteral("website"), QStringLiteral("a.example"), true, id));
    QVERIFY(tools.removeGroup(id));
    QVERIFY(!tools.shortcuts().first().toMap().contains(QStringLiteral("groupID")));
    QVERIFY(tools.removeGroup(Identity::newUuid()));
    QCOMPARE(tools.status(), QStringLiteral("已保存到当前本机档案。"));
}

QTEST_GUILESS_MAIN(ShortcutsTest)
#include "tst_shortcuts.moc"
