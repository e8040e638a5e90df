/*
 * Builds shareable copies of the tool configuration and turns shared files or cloud copies into a
 * held import plan plus a preview. Export goes through portableConfiguration, which takes
 * preferences and schedule from cached copies and cuts shortcuts down to a fixed set of keys, then
 * wraps the result in a versioned envelope. A shared import runs through prepareImportFile, which
 * checks size, strict JSON and the envelope, and then buildImportPreview, which adds the incoming
 * shortcuts and groups to a copy of the document. prepareAccountRestore instead replaces shortcuts
 * with the cloud's and carries over local bindings where ids and kinds match. Both end in
 * holdPreview, which validates the plan and stores it together with a preview stamped with session
 * generation, revision and a hash of the live sections.
 */
#include "tools/localtools.h"

#include "storage/identity.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "storage/strictjson.h"
#include "profile/toolsdocument.h"
#include "profile/variantvalues.h"

#include <QtCore/QJsonObject>
#include <QtCore/QSet>

#include <tuple>

using VariantValues::asMap;

namespace {

// Error text from validatePortableSections that prepareAccountRestore compares against; only when
// the error equals this text does it add the broken shortcut rule.
const QString kSharedShortcuts = QStringLiteral("分享快捷方式格式无效；不能包含本机路径、书签或身份。");

// Copies only preferences and schedule, and only those present, so a key the sender left out keeps
// the target's existing value; shortcuts are merged separately by each caller.
void copySections(const QVariantMap &sections, QVariantMap &target)
{
    for (const QString &key : {QStringLiteral("preferences"), QStringLiteral("schedule")}) {
        if (sections.contains(key))
            target.insert(key, sections.value(key));
    }
}

} // namespace

// Always holds both keys, even when a copy is empty, so the hash and validation see one fixed
// shape.
QVariantMap LocalTools::sectionsMap() const
{
    return QVariantMap {{QStringLiteral("preferences"), m_preferencesCopy}, {QStringLiteral("schedule"), m_scheduleCopy}};
}

// Covers only the cached copies, so it matches live state only after readLiveSections has run, as
// holdPreview does just before calling it.
QString LocalTools::sectionsHash() const
{
    return sha256Hex(compactJson(sectionsMap()));
}

void LocalTools::readLiveSections()
{
    // With no source set, the copies stay as setPortableSections or the last read left them.
    if (m_sectionsSource)
        std::tie(m_preferencesCopy, m_scheduleCopy) = m_sectionsSource();
}

// The copies are replaced even when they fail validation; failure only sets the status text and
// announces.
void LocalTools::setPortableSections(const QVariantMap &preferences, const QVariantMap &schedule)
{
    m_preferencesCopy = preferences;
    m_scheduleCopy = schedule;
    QString error;
    if (!validatePortableSections(sectionsMap(), &error)) {
        m_status = error;
        announce();
    }
}

// Shortcuts keep only id, name, kind, pinned, groupID and tagColor, so target, bookmark and
// identity are never exported; groups are exported as groups() returns them.
QVariantMap LocalTools::portableConfiguration(bool includePreferences, bool includeSchedule, bool includeShortcuts) const
{
    QVariantMap sections;
    if (includePreferences)
        sections.insert(QStringLiteral("preferences"), m_preferencesCopy);
    if (includeSchedule)
        sections.insert(QStringLiteral("schedule"), m_scheduleCopy);
    if (includeShortcuts) {
        QVariantList items;
        for (const QVariant &entry : shortcuts()) {
            const QVariantMap shortcut = entry.toMap();
            QVariantMap item;
            for (const QString &key : {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("kind"),
                                       QStringLiteral("pinned"), QStringLiteral("groupID"), QStringLiteral("tagColor")}) {
                if (shortcut.contains(key))
                    item.insert(key, shortcut.value(key));
            }
            // Only a website shortcut exports its target, under the key "website"; a shortcut of
            // any other kind leaves with no target at all.
            if (shortcut.value(QStringLiteral("kind")).toString() == QLatin1String("website"))
                item.insert(QStringLiteral("website"), shortcut.value(QStringLiteral("target")));
            items.append(item);
        }
        sections.insert(QStringLiteral("shortcuts"),
                        QVariantMap {{QStringLiteral("items"), items}, {QStringLiteral("groups"), groups()}});
    }
    return sections;
}

// An empty string means the chosen sections failed validation, so callers must treat it as
// failure; each export gets a fresh id and the clock's wall time.
QString LocalTools::exportPortable(bool includePreferences, bool includeSchedule, bool includeShortcuts) const
{
    const QVariantMap sections = portableConfiguration(includePreferences, includeSchedule, includeShortcuts);
    if (!validatePortableSections(sections, nullptr))
        return QString();
    const QVariantMap envelope {
        {QStringLiteral("format"), QStringLiteral("pet-mipo.configuration")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("id"), Identity::newUuid()},
        {QStringLiteral("createdAt"), m_clock.wallIso()},
        {QStringLiteral("purpose"), QStringLiteral("share")},
        {QStringLiteral("portable"), sections},
    };
    return QString::fromUtf8(compactJson(envelope));
}

QString LocalTools::readImportFile(const QString &path, QByteArray *bytes)
{
    // Over-cap reads get their own message, while every other failure and a missing file share
    // one; on success the result is empty and bytes is filled only if it is non-null.
    const StateFile::ReadResult read = StateFile::readBounded(path, maxImportFileBytes);
    if (read.status == StateFile::Status::ReadOverCap)
        return QStringLiteral("配置文件过大");
    if (read.status != StateFile::Status::Ok || !read.exists)
        return QStringLiteral("无法读取这份配置");
    if (bytes)
        *bytes = read.bytes;
    return QString();
}

void LocalTools::dropPreview()
{
    m_preview.clear();
    m_plannedImport.clear();
}

bool LocalTools::prepareImport(const QString &text)
{
    // Text is encoded as UTF-8 and then takes the same path as file bytes.
    return prepareImportFile(text.toUtf8());
}

bool LocalTools::prepareImportFile(const QByteArray &bytes)
{
    // The old preview is cleared and announced first, so any failure below leaves no stale plan
    // held.
    dropPreview();
    announce();
    if (bytes.size() > maxSharedBytes)
        return fail(QStringLiteral("分享配置超过 256 KB。"));
    // This program never writes invalid UTF-8 or a key twice; a lenient reading would turn the one
    // into U+FFFD in a name and let the last of the other win.
    QJsonObject object;
    if (!tryParseStrictJsonObject(bytes, &object, sharedFileBounds))
        return fail(QStringLiteral("配置无法解析。"));
    const QVariantMap envelope = object.toVariantMap();
    const QVariant format = envelope.value(QStringLiteral("format"));
    const QVariant purpose = envelope.value(QStringLiteral("purpose"));
    // Rejects any extra key, a format or purpose that is not a string with the exact value, a
    // version other than integer 1, or a missing portable section; the type checks stop a number
    // or list from passing through toString.
    if (!hasOnlyKeys(envelope, {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("id"),
                                QStringLiteral("createdAt"), QStringLiteral("purpose"), QStringLiteral("portable")})
        || format.typeId() != QMetaType::QString || format.toString() != QLatin1String("pet-mipo.configuration")
        || !isIntegerInRange(envelope.value(QStringLiteral("version")), 1, 1)
        || purpose.typeId() != QMetaType::QString || purpose.toString() != QLatin1String("share")
        || !envelope.contains(QStringLiteral("portable")))
        return fail(QStringLiteral("仅支持版本 1 的白名单分享配置；旧版完整备份在迁移阶段单独处理。"));
    return buildImportPreview(asMap(envelope.value(QStringLiteral("portable"))));
}

// Plan and preview are stored only after the normalized plan passes validateDocument for this
// profile, owner and pet; on failure nothing is held, because every caller has already dropped the
// old preview.
bool LocalTools::holdPreview(QVariantMap plan, QVariantMap preview, const QVariantMap &sections)
{
    plan = normalizedDocument(plan);
    QString error;
    if (!validateDocument(plan, m_profileId, m_owner, m_petId, &error))
        return fail(error);
    // Each held preview gets a fresh id along with the generation and revision it was built
    // against.
    preview.insert(QStringLiteral("id"), Identity::newUuid());
    preview.insert(QStringLiteral("generation"), m_sessionGeneration);
    preview.insert(QStringLiteral("revision"), m_revision);
    // Reads the live sections just before hashing, so sectionsHash records the state at the moment
    // the preview is made.
    readLiveSections();
    preview.insert(QStringLiteral("sectionsHash"), sectionsHash());
    copySections(sections, preview);
    m_plannedImport = plan;
    m_preview = preview;
    announce();
    return true;
}

// Adds to the existing shortcuts and groups rather than replacing them; shortcuts and groups not
// in the file are left as they are.
bool LocalTools::buildImportPreview(const QVariantMap &sections)
{
    dropPreview();
    announce();
    QString error;
    if (!validatePortableSections(sections, &error))
        return fail(error);

    QVariantMap plan = m_document;
    QVariantList shortcutList = shortcuts();
    QVariantList groupList = groups();
    // Existing group names, trimmed and case-folded, against which incoming names are checked for
    // clashes.
    QSet<QString> names;
    for (const QVariant &group : std::as_const(groupList))
        names.insert(group.toMap().value(QStringLiteral("name")).toString().trimmed().toCaseFolded());
    // Counts the shortcuts already pinned so incoming ones can only fill the slots left under
    // maxPinned.
    int pinned = 0;
    for (const QVariant &shortcut : std::as_const(shortcutList))
        pinned += shortcut.toMap().value(QStringLiteral("pinned")).toBool() ? 1 : 0;

    const QVariantMap incoming = asMap(sections.value(QStringLiteral("shortcuts")));
    const QVariantList incomingGroups = incoming.value(QStringLiteral("groups")).toList();
    const QVariantList incomingItems = incoming.value(QStringLiteral("items")).toList();
    QHash<QString, QString> newGroupIds;
    // Each incoming group gets a new uuid, and newGroupIds maps its file id to that uuid so its
    // items can follow it.
    for (const QVariant &entry : incomingGroups) {
        QVariantMap group = entry.toMap();
        const QString id = Identity::newUuid();
        newGroupIds.insert(group.value(QStringLiteral("id")).toString(), id);
        group.insert(QStringLiteral("id"), id);
        const QString name = group.value(QStringLiteral("name")).toString();
        QString chosen = name;
        // For example, if "Work" exists, an incoming "work" folds to the same key and becomes
        // "work（2）", then "work（3）" if that is taken too; the chosen name is added to the set, so
        // two incoming groups with one name also end up distinct.
        for (int n = 2; names.contains(chosen.trimmed().toCaseFolded()); ++n)
            chosen = name + QStringLiteral("（%1）").arg(n);
        names.insert(chosen.trimmed().toCaseFolded());
        group.insert(QStringLiteral("name"), chosen);
        groupList.append(group);
    }
    int chooseAgain = 0;
    for (const QVariant &entry : incomingItems) {
        QVariantMap item = entry.toMap();
        // New ids mean an imported item never overwrites a local shortcut with the same id.
        item.insert(QStringLiteral("id"), Identity::newUuid());
        // A website item turns its "website" value into a target through keptAddress; any other
        // kind gets an empty target and is counted as needing a new choice.
        if (item.value(QStringLiteral("kind")).toString() == QLatin1String("website")) {
            item.insert(QStringLiteral("target"), ToolsDocument::keptAddress(item.take(QStringLiteral("website"))));
        } else {
            item.remove(QStringLiteral("website"));
            item.insert(QStringLiteral("target"), QString());
            ++chooseAgain;
        }
        // A groupID that names no incoming group maps to an empty string, because QHash::value
        // returns a default.
        if (item.contains(QStringLiteral("groupID")))
            item.insert(QStringLiteral("groupID"), newGroupIds.value(item.value(QStringLiteral("groupID")).toString()));
        // For example, with one pinned slot left and two pinned items incoming, the first stays
        // pinned and the second is unpinned.
        if (item.value(QStringLiteral("pinned")).toBool()) {
            if (pinned < maxPinned)
                ++pinned;
            else
                item.insert(QStringLiteral("pinned"), false);
        }
        shortcutList.append(item);
    }
    plan.insert(QStringLiteral("shortcuts"), shortcutList);
    plan.insert(QStringLiteral("groups"), groupList);
    copySections(sections, plan);

    // The counts are taken from the incoming lists, so renamed groups still count once each.
    const QVariantMap preview {
        {QStringLiteral("summary"), QStringLiteral("新增 %1 项快捷方式、%2 个分组；%3 个本机目标需重新选择。未选择的配置保持原样。")
                                        .arg(incomingItems.size())
                                        .arg(incomingGroups.size())
                                        .arg(chooseAgain)},
    };
    return holdPreview(plan, preview, sections);
}

// Replaces shortcuts and groups with the cloud's copy when it carries them, and otherwise restores
// only preferences or schedule.
bool LocalTools::prepareAccountRestore(const QVariantMap &sections)
{
    dropPreview();
    announce();
    // Refused while the store is unhealthy or another import is pending, before any validation.
    if (!m_healthy || !m_pendingImport.isEmpty())
        return fail(QStringLiteral("配置暂不可恢复，请先处理本机记录。"));
    QString error;
    if (!validatePortableSections(sections, &error)) {
        // The cloud copy passed a check of its own; say which of ours it breaks.
        const QVariantMap shared = asMap(sections.value(QStringLiteral("shortcuts")));
        QString rule;
        // The rule detail is fetched by running validateShortcuts again with its extra flag set,
        // and it is appended in full-width parentheses only when that run fails and names a rule.
        if (error == kSharedShortcuts
            && !validateShortcuts(shared.value(QStringLiteral("items")).toList(),
                                  shared.value(QStringLiteral("groups")).toList(), true, nullptr, &rule)
            && !rule.isEmpty())
            error += QStringLiteral("（") + rule + QStringLiteral("）");
        return fail(error);
    }

    // Without a shortcuts section the plan keeps the local shortcuts and groups untouched.
    QVariantMap plan = m_document;
    QString firstSentence = QStringLiteral("只恢复所选偏好或作息，快捷方式与本机绑定保持原样。");
    if (sections.contains(QStringLiteral("shortcuts"))) {
        const QVariantMap cloud = asMap(sections.value(QStringLiteral("shortcuts")));
        // Local shortcuts are keyed by normalized id, so a cloud id written in another form still
        // finds its local match.
        QHash<QString, QVariantMap> local;
        for (const QVariant &entry : shortcuts()) {
            const QVariantMap shortcut = entry.toMap();
            local.insert(normalizeUuid(shortcut.value(QStringLiteral("id")).toString()), shortcut);
        }
        // Rebuilt groups carry only a normalized id and the name; any other group key from the
        // cloud is dropped.
        QVariantList groupList;
        for (const QVariant &entry : cloud.value(QStringLiteral("groups")).toList()) {
            const QVariantMap group = entry.toMap();
            groupList.append(QVariantMap {{QStringLiteral("id"), normalizeUuid(group.value(QStringLiteral("id")).toString())},
                                          {QStringLiteral("name"), group.value(QStringLiteral("name"))}});
        }
        QVariantList shortcutList;
        int kept = 0;
        int chooseAgain = 0;
        // The cloud list replaces the local one wholesale, so a local shortcut missing from the
        // cloud is not kept.
        for (const QVariant &entry : cloud.value(QStringLiteral("items")).toList()) {
            QVariantMap item = entry.toMap();
            const QString id = normalizeUuid(item.value(QStringLiteral("id")).toString());
            item.insert(QStringLiteral("id"), id);
            const QString group = item.value(QStringLiteral("groupID")).toString();
            if (!group.isEmpty())
                item.insert(QStringLiteral("groupID"), normalizeUuid(group));
            const QString kind = item.value(QStringLiteral("kind")).toString();
            if (kind == QLatin1String("website")) {
                item.insert(QStringLiteral("target"), ToolsDocument::keptAddress(item.take(QStringLiteral("website"))));
            } else {
                item.remove(QStringLiteral("website"));
                item.insert(QStringLiteral("target"), QString());
                // Target, bookmark and identity are carried over only when a local shortcut has
                // the same id and kind and a non-empty target; otherwise the item must be chosen
                // again.
                const QVariantMap mine = local.value(id);
                if (!mine.isEmpty() && mine.value(QStringLiteral("kind")).toString() == kind
                    && !mine.value(QStringLiteral("target")).toString().isEmpty()) {
                    for (const QString &key : {QStringLiteral("target"), QStringLiteral("bookmark"), QStringLiteral("identity")}) {
                        if (mine.contains(key))
                            item.insert(key, mine.value(key));
                    }
                    ++kept;
                } else {
                    ++chooseAgain;
                }
            }
            shortcutList.append(item);
        }
        // The local counts come from shortcuts() and groups(), which still show the document
        // before this plan.
        firstSentence = QStringLiteral("以云端 %1 项快捷方式、%2 个分组替换本机 %3 项、%4 个分组；沿用 %5 个本机绑定，%6 项需重新选择目标。云端已删除的条目不会保留。")
                            .arg(shortcutList.size())
                            .arg(groupList.size())
                            .arg(shortcuts().size())
                            .arg(groups().size())
                            .arg(kept)
                            .arg(chooseAgain);
        plan.insert(QStringLiteral("shortcuts"), shortcutList);
        plan.insert(QStringLiteral("groups"), groupList);
    }
    copySections(sections, plan);

    const QVariantMap preview {
        {QStringLiteral("accountRestore"), true},
        {QStringLiteral("summary"), firstSentence + QStringLiteral(" 未选择的分类保持原样；确认后保存恢复前备份。")},
    };
    return holdPreview(plan, preview, sections);
}

// Drops the held plan and preview without touching the document.
void LocalTools::cancelImport()
{
    dropPreview();
    announce();
}
