/*
 * Edits the shortcut and group lists kept in m_document. Each change builds a modified copy of the
 * document and commits it through saveDocument, so the in-memory lists change only as far as that
 * call allows. Adding, editing and pinning all go through updateShortcut, which validates the
 * entry and binds local items to a NativeTools identity and bookmark. openShortcut later checks
 * those same two values before it hands the item to the system. Removal keeps a single undo slot,
 * which undoShortcut can restore once.
 */
#include "tools/localtools.h"

#include "storage/identity.h"
#include "tools/nativetools.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

#include <algorithm>

namespace {

// The one message shown for every way a bound local item can fail to be found again when it is
// opened.
const QString kNotBound = QStringLiteral("原项目已移动、替换或未绑定，请重新选择。");

// Linear search that returns the first entry whose "id" text equals id, or -1. An entry that is
// not a map reads as an empty id, so it can match only an empty id.
qsizetype indexOfId(const QVariantList &list, const QString &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(QStringLiteral("id")).toString() == id)
            return i;
    }
    return -1;
}

// Passing the edited entry's index as except keeps an already pinned entry from counting against
// its own limit; the default of -1 counts every entry.
int pinnedCount(const QVariantList &list, qsizetype except = -1)
{
    int count = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i != except && list.at(i).toMap().value(QStringLiteral("pinned")).toBool())
            ++count;
    }
    return count;
}

} // namespace

QVariantList LocalTools::shortcutList() const
{
    // Yields an empty list when the document has no "shortcuts" value.
    return m_document.value(QStringLiteral("shortcuts")).toList();
}

bool LocalTools::isApplication(const QString &path) const
{
    return m_native->isApplication(path);
}

bool LocalTools::saveShortcuts(const QVariantList &shortcuts)
{
    // m_document is never edited in place; whether the new list takes effect depends entirely on
    // saveDocument.
    QVariantMap document = m_document;
    document.insert(QStringLiteral("shortcuts"), shortcuts);
    return saveDocument(document, false, QString());
}

bool LocalTools::addShortcut(const QString &name, const QString &kind, const QString &target, bool pinned,
                             const QString &groupId, const QString &tagColor)
{
    // A freshly generated id will not be found in the list, so updateShortcut takes its append
    // path.
    return updateShortcut(Identity::newUuid(), name, kind, target, pinned, groupId, tagColor);
}

bool LocalTools::updateShortcut(const QString &id, const QString &name, const QString &kind, const QString &target,
                                bool pinned, const QString &groupId, const QString &tagColor)
{
    // The checks run in a fixed order: basic fields, pin limit, group, then target. Each failure
    // returns through failShortcut before anything is saved.
    static const QStringList kinds {QStringLiteral("website"), QStringLiteral("file"), QStringLiteral("folder"),
                                    QStringLiteral("application")};
    const QString trimmed = name.trimmed();
    // The name is stored trimmed and must be 1 to 500 UTF-16 units long after trimming.
    if (!isUuid(id) || trimmed.isEmpty() || trimmed.size() > 500 || !kinds.contains(kind))
        return failShortcut(QStringLiteral("请输入有效的名称和快捷方式类型。"));

    QVariantList list = shortcutList();
    const qsizetype index = indexOfId(list, id);
    // For example, with maxPinned other entries already pinned, pinning this one is refused.
    // Re-saving an entry that is already pinned passes, because its own index is excluded from the
    // count.
    if (pinned && pinnedCount(list, index) >= maxPinned)
        return failShortcut(QStringLiteral("已置顶 6 项，请先取消一项。"));

    QVariantMap entry {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), trimmed},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("tagColor"), tagColor},
    };
    // An empty groupId means ungrouped, and the "groupID" key is then left out of the entry
    // entirely.
    if (!groupId.isEmpty()) {
        if (indexOfId(groups(), groupId) < 0)
            return failShortcut(QStringLiteral("分组已不存在。"));
        entry.insert(QStringLiteral("groupID"), groupId);
    }

    const QVariantMap old = index >= 0 ? list.at(index).toMap() : QVariantMap();
    // When the kind and target are unchanged, the old bookmark and identity are carried over and
    // the filesystem is not touched. This lets a rename or re-pin succeed even if the item has
    // since moved.
    if (index >= 0 && old.value(QStringLiteral("kind")).toString() == kind
        && old.value(QStringLiteral("target")).toString() == target) {
        entry.insert(QStringLiteral("target"), target);
        for (const QString &key : {QStringLiteral("bookmark"), QStringLiteral("identity")}) {
            if (old.contains(key))
                entry.insert(key, old.value(key));
        }
    } else if (kind != QLatin1String("website")) {
        QString path = target;
        // A file URL is accepted and turned into a local path; any other text is treated as a path
        // as given.
        const QUrl url(target, QUrl::TolerantMode);
        if (url.isLocalFile())
            path = url.toLocalFile();
        const QFileInfo info(path);
        // Relative or missing paths are refused, so every stored target is an absolute path that
        // existed when it was chosen.
        if (path.isEmpty() || info.isRelative() || !info.exists())
            return failShortcut(QStringLiteral("请重新选择有效的本机项目。"));
        if ((kind == QLatin1String("application") && !isApplication(path))
            || (kind == QLatin1String("folder") && !info.isDir()) || (kind == QLatin1String("file") && !info.isFile()))
            return failShortcut(QStringLiteral("所选项目与快捷方式类型不符。"));
        const QString absolute = info.absoluteFilePath();
        QString error;
        // Both identity and bookmark are required. The bookmark call's own error text is preferred
        // when it gives one; otherwise a generic message is used.
        const QString identity = m_native->fileIdentity(absolute);
        const QByteArray bookmark = m_native->bookmark(absolute, &error);
        if (identity.isEmpty() || bookmark.isEmpty())
            return failShortcut(error.isEmpty() ? QStringLiteral("无法验证所选文件的身份。") : error);
        entry.insert(QStringLiteral("target"), absolute);
        entry.insert(QStringLiteral("identity"), identity);
        // The bookmark bytes are stored as Base64 text so that the document holds only strings.
        entry.insert(QStringLiteral("bookmark"), QString::fromLatin1(bookmark.toBase64()));
    } else {
        QString error;
        // Websites are stored in their normalised form, not as typed.
        const QString address = normalizedWebAddress(target, &error);
        if (address.isEmpty())
            return failShortcut(error);
        entry.insert(QStringLiteral("target"), address);
    }

    // Editing keeps the entry's position in the list; a new entry goes to the end.
    if (index >= 0)
        list[index] = entry;
    else
        list.append(entry);
    return saveShortcuts(list);
}

bool LocalTools::removeShortcut(const QString &id)
{
    // The undo slot is filled only after the save succeeds, so a failed save leaves the earlier
    // undo intact. There is a single slot, so each removal replaces the previous one.
    QVariantList list = shortcutList();
    const qsizetype index = indexOfId(list, id);
    if (index < 0)
        return failShortcut(QStringLiteral("快捷方式已不存在。"));
    const QVariantMap removed = list.takeAt(index).toMap();
    if (!saveShortcuts(list))
        return false;
    m_undoShortcut = removed;
    m_undoIndex = int(index);
    announce();
    return true;
}

bool LocalTools::undoShortcut()
{
    if (m_undoShortcut.isEmpty())
        return false;
    QVariantList list = shortcutList();
    QVariantMap entry = m_undoShortcut;
    // The restored entry is not rerun through updateShortcut. It is unpinned if the pin limit is
    // already reached, and it loses its group if that group no longer exists.
    if (pinnedCount(list) >= maxPinned)
        entry.insert(QStringLiteral("pinned"), false);
    if (indexOfId(groups(), entry.value(QStringLiteral("groupID")).toString()) < 0)
        entry.remove(QStringLiteral("groupID"));
    // The old position is clamped to the current length. For example, an entry removed from index
    // 5 of a list that now holds 3 items goes back at index 3, the end.
    list.insert(qBound(0, m_undoIndex, int(list.size())), entry);
    if (!saveShortcuts(list))
        return false;
    // The slot is cleared only after a successful save, so a failed undo can be tried again.
    m_undoShortcut.clear();
    m_undoIndex = -1;
    announce();
    return true;
}

bool LocalTools::pinShortcut(const QString &id, bool pinned)
{
    const QVariantList list = shortcutList();
    const qsizetype index = indexOfId(list, id);
    if (index < 0)
        return false;
    const QVariantMap entry = list.at(index).toMap();
    const QVariant color = entry.value(QStringLiteral("tagColor"));
    // Rebuilt through updateShortcut with every other field unchanged, so the pin limit and
    // validation apply again. Because kind and target are the same, the existing binding is kept.
    // A missing tag colour becomes "blue".
    return updateShortcut(id, entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("kind")).toString(),
                          entry.value(QStringLiteral("target")).toString(), pinned,
                          entry.value(QStringLiteral("groupID")).toString(),
                          color.isNull() ? QStringLiteral("blue") : color.toString());
}

bool LocalTools::moveShortcut(const QString &id, int step)
{
    // Only pinned entries move, and each one trades places with the neighbouring pinned entry. For
    // example, with pinned entries at list indices 1, 4 and 7, moving the one at 4 by -1 swaps
    // items 4 and 1, and unpinned items between them stay put.
    if (step != -1 && step != 1)
        return false;
    QVariantList list = shortcutList();
    QList<qsizetype> pinned;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(QStringLiteral("pinned")).toBool())
            pinned.append(i);
    }
    qsizetype at = -1;
    for (qsizetype i = 0; i < pinned.size(); ++i) {
        if (list.at(pinned.at(i)).toMap().value(QStringLiteral("id")).toString() == id)
            at = i;
    }
    // The first pinned entry cannot move up and the last cannot move down; an unpinned or unknown
    // id fails the same way.
    if (at < 0 || at + step < 0 || at + step >= pinned.size())
        return false;
    list.swapItemsAt(pinned.at(at), pinned.at(at + step));
    return saveShortcuts(list);
}

bool LocalTools::openShortcut(const QString &id)
{
    const QVariantList list = shortcutList();
    const qsizetype index = indexOfId(list, id);
    if (index < 0)
        return false;
    const QVariantMap entry = list.at(index).toMap();
    const QString kind = entry.value(QStringLiteral("kind")).toString();
    const QString target = entry.value(QStringLiteral("target")).toString();

    bool opened = false;
    if (kind == QLatin1String("website")) {
        QString error;
        // The stored address is normalised again before it is opened, and it is parsed in strict
        // mode.
        const QString address = normalizedWebAddress(target, &error);
        if (address.isEmpty())
            return failShortcut(error);
        opened = QDesktopServices::openUrl(QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode));
    } else {
        const QByteArray bookmark = QByteArray::fromBase64(entry.value(QStringLiteral("bookmark")).toString().toLatin1());
        if (bookmark.isEmpty() || target.isEmpty())
            return failShortcut(kNotBound);
        // Whatever the backend says about a moved or replaced item, the user is told one thing: choose again.
        const QString resolved = m_native->resolveBookmark(bookmark, target, nullptr);
        // A path that resolves but whose current identity differs from the stored one means the
        // item was replaced, and it is refused like a missing one.
        if (resolved.isEmpty()
            || m_native->fileIdentity(resolved) != entry.value(QStringLiteral("identity")).toString())
            return failShortcut(kNotBound);
        QString error;
        // Applications are started detached through NativeTools; files and folders go to the
        // system's default handler. The launch error text is not shown to the user.
        opened = kind == QLatin1String("application") ? m_native->launchApplication(resolved, &error)
                                                      : QDesktopServices::openUrl(QUrl::fromLocalFile(resolved));
    }
    // The result only says whether the system accepted the request, not whether the item actually
    // opened.
    m_status = opened ? QStringLiteral("已请求系统打开所选项目。") : QStringLiteral("系统未能打开这个项目。");
    announce();
    return opened;
}

bool LocalTools::saveGroup(const QString &id, const QString &name)
{
    const QString trimmed = name.trimmed();
    // An empty id creates a new group; a given id must be a UUID, and an unknown one is appended
    // as a new group.
    const QString groupId = id.isEmpty() ? Identity::newUuid() : id;
    if (!isUuid(groupId) || trimmed.isEmpty() || trimmed.size() > 500)
        return failShortcut(QStringLiteral("请输入有效分组名称。"));
    QVariantList list = groups();
    qsizetype index = -1;
    // The loop keeps going after it finds the group itself, so a name clash with any other group
    // is still caught. Names are compared trimmed and case-folded.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QVariantMap group = list.at(i).toMap();
        if (group.value(QStringLiteral("id")).toString() == groupId)
            index = i;
        else if (group.value(QStringLiteral("name")).toString().trimmed().toCaseFolded() == trimmed.toCaseFolded())
            return failShortcut(QStringLiteral("已有同名分组。"));
    }
    const QVariantMap entry {{QStringLiteral("id"), groupId}, {QStringLiteral("name"), trimmed}};
    if (index >= 0)
        list[index] = entry;
    else
        list.append(entry);
    QVariantMap document = m_document;
    document.insert(QStringLiteral("groups"), list);
    return saveDocument(document, false, QString());
}

// Removing an unknown id is not an error. Any shortcut that referred to the group is ungrouped,
// and both lists go into one save, so no shortcut is left pointing at a missing group.
bool LocalTools::removeGroup(const QString &id)
{
    QVariantList list = groups();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&id](const QVariant &group) {
                                  return group.toMap().value(QStringLiteral("id")).toString() == id;
                              }),
               list.end());
    QVariantList shortcuts = shortcutList();
    for (QVariant &entry : shortcuts) {
        QVariantMap shortcut = entry.toMap();
        if (shortcut.value(QStringLiteral("groupID")).toString() == id) {
            shortcut.remove(QStringLiteral("groupID"));
            entry = shortcut;
        }
    }
    QVariantMap document = m_document;
    document.insert(QStringLiteral("groups"), list);
    document.insert(QStringLiteral("shortcuts"), shortcuts);
    return saveDocument(document, false, QString());
}
