/*
 * Validates an animation pack's manifest JSON and turns it into an ActionCatalog of clips, atlas
 * pages, action groups and triggers. parse() runs every check in a fixed order and throws on the
 * first failure. parseActionCatalog catches that failure and turns it into an error string and an
 * empty result. A first pass over the clips reserves their file and audio names, so that paged
 * atlases cannot reuse them. A second pass builds each clip and counts its resources and pixels
 * against per-schema budgets.
 */
#include "playback/pack/actioncatalog.h"

#include "storage/contentlimits.h"
#include "storage/strictjson.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PetPlayback {

namespace {

// The largest int value; readIntegral refuses numbers beyond plus or minus this, so the cast to
// int cannot overflow.
constexpr double MaxIntegral = 2147483647.0;
// Caps both a clip's frame count and the number of pages it may list.
constexpr int MaxFrames = 720;
// The per-page pixel budget for paged atlases: a 2048×2048 page exactly fits.
constexpr qint64 MaxPagePixels = 4194304;
constexpr int MaxPageSide = 4096;
// A whole atlas has no side limit, only this pixel total.
constexpr qint64 MaxWholeAtlasPixels = 32000000;
// The frame-pixel total across all clips, checked only for schema 1.
constexpr qint64 MaxSchemaOnePixels = 80000000;

// Every validation failure throws, and its message becomes the caller's error text.
[[noreturn]] void fail(const char *text)
{
    throw std::runtime_error(text);
}

bool matches(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text).hasMatch();
}

const QRegularExpression &clipIdPattern()
{
    // Matches the whole string: a lowercase letter, then up to 63 of [a-z0-9_-], so 1 to 64
    // characters.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z][a-z0-9_-]{0,63}\\z"));
    return pattern;
}

const QRegularExpression &groupIdPattern()
{
    // The same shape as a clip id, but 1 to 32 characters.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z][a-z0-9_-]{0,31}\\z"));
    return pattern;
}

const QRegularExpression &pngNamePattern()
{
    // A bare file name with no slashes, no leading dot and a lowercase .png ending.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]*\\.png\\z"));
    return pattern;
}

const QRegularExpression &soundNamePattern()
{
    // The case-insensitive option lets the extension match in any case, for example Purr.WAV.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]*\\.(m4a|wav|caf|aiff)\\z"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &digestPattern()
{
    // Exactly 64 lowercase hex digits, the form toHex gives for a SHA-256 digest.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    return pattern;
}

// Absent gives the default; anything but a whole finite number in range is refused, null included.
int readIntegral(const QJsonObject &object, const QString &key, int fallback)
{
    if (!object.contains(key))
        return fallback;
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        fail("Non-integral metadata");
    const double number = value.toDouble();
    // For example, 3.0 gives 3, while 3.5, "3", true, null and 3e10 are all refused.
    if (!std::isfinite(number) || number != std::floor(number) || number < -MaxIntegral || number > MaxIntegral)
        fail("Non-integral metadata");
    return static_cast<int>(number);
}

QString readText(const QJsonObject &object, const QString &key, const QString &fallback)
{
    if (!object.contains(key))
        return fallback;
    const QJsonValue value = object.value(key);
    // Unlike readIntegral and readBoolean, an explicit null counts as absent here.
    if (value.isNull())
        return fallback;
    if (!value.isString())
        fail("Invalid text metadata");
    return value.toString();
}

bool readBoolean(const QJsonObject &object, const QString &key, bool fallback)
{
    if (!object.contains(key))
        return fallback;
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        fail("Invalid boolean metadata");
    return value.toBool();
}

// Missing or non-numeric values count as -1 so that the range check refuses them.
double readNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : -1.0;
}

// Keys are visited in sorted order, so the checks and the insertions follow one fixed order.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Lets optional sections be written as null and still count as absent.
bool presentAndNotNull(const QJsonObject &object, const QString &key)
{
    return object.contains(key) && !object.value(key).isNull();
}

qint64 pageHeight(int frameCount, int columns, int frameSize)
{
    // The row count is frameCount divided by columns, rounded up. For example, 10 frames in 4
    // columns at 128 px give 3 rows, so 384 px.
    return static_cast<qint64>((frameCount + columns - 1) / columns) * frameSize;
}

ActionCatalog parse(const QByteArray &manifest)
{
    // An empty or oversized manifest is refused before any parsing.
    if (manifest.isEmpty() || manifest.size() > ContentLimits::kManifestBytes)
        fail("Manifest size invalid");
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonWithinBounds(manifest, ContentLimits::kManifestBounds, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail("Manifest JSON invalid");
    const QJsonObject root = document.object();

    ActionCatalog catalog;
    catalog.runtimeSchema = readIntegral(root, QStringLiteral("runtimeSchema"), 1);
    // Absent means schema 1. Only schemas 1, 2 and 4 are accepted, and only schema 4 allows paged
    // atlases.
    if (catalog.runtimeSchema != 1 && catalog.runtimeSchema != 2 && catalog.runtimeSchema != 4)
        fail("Unsupported catalog schema (legacy Q4 pilot is not migrated)");
    const int frameWidth = readIntegral(root, QStringLiteral("frameWidth"), -1);
    const int frameHeight = readIntegral(root, QStringLiteral("frameHeight"), -1);
    // Frames must be square and 1 to 512 px on a side; one size serves every clip.
    if (frameWidth < 1 || frameWidth > 512 || frameHeight != frameWidth)
        fail("Frame dimensions invalid");
    catalog.frameSize = frameWidth;
    const int frameSize = frameWidth;

    catalog.packId = readText(root, QStringLiteral("pack_id"), QString());
    // The limit counts UTF-8 bytes, not characters. An absent or null identity gives an empty one.
    if (catalog.packId.toUtf8().size() > 128)
        fail("Pack identity too long");
    // The digest covers the exact manifest bytes, so reformatting the JSON changes it.
    catalog.manifestSha256 = QString::fromLatin1(QCryptographicHash::hash(manifest, QCryptographicHash::Sha256).toHex());

    const QJsonValue clipsValue = root.value(QStringLiteral("clips"));
    if (!clipsValue.isObject())
        fail("Clip map missing");
    const QJsonObject clips = clipsValue.toObject();
    // At least one clip is needed. Schema 1 allows up to 32 clips, later schemas up to 256.
    const int maxClips = catalog.runtimeSchema == 1 ? 32 : 256;
    if (clips.isEmpty() || clips.size() > maxClips)
        fail("Clip count invalid");

    QSet<QString> groupIds;
    // Groups are optional. When given, there may be up to 16, each with a non-blank title of at
    // most 30 UTF-16 units. Clips may name only the groups declared here.
    if (root.contains(QStringLiteral("actionGroups"))) {
        const QJsonValue groupsValue = root.value(QStringLiteral("actionGroups"));
        if (!groupsValue.isObject())
            fail("Action groups invalid");
        const QJsonObject groups = groupsValue.toObject();
        if (groups.size() > 16)
            fail("Too many action groups");
        for (const QString &groupId : sortedKeys(groups)) {
            const QJsonValue groupValue = groups.value(groupId);
            if (!matches(groupIdPattern(), groupId) || !groupValue.isObject())
                fail("Action group identity invalid");
            const QString title = readText(groupValue.toObject(), QStringLiteral("title"), QString());
            if (title.trimmed().isEmpty() || title.size() > 30)
                fail("Action group title invalid");
            groupIds.insert(groupId);
            catalog.groupTitles.insert(groupId, title);
        }
    }

    // First pass: every clip's file and audio name is reserved, lowercased, before any page is
    // read. That way a page cannot take a name that a later clip uses. The readText calls here can
    // already throw on names that are not strings.
    const QStringList clipIds = sortedKeys(clips);
    QSet<QString> reservedNames;
    for (const QString &clipId : clipIds) {
        const QJsonValue clipValue = clips.value(clipId);
        if (!clipValue.isObject())
            fail("Clip must be object");
        const QJsonObject clip = clipValue.toObject();
        for (const QString &key : {QStringLiteral("file"), QStringLiteral("audio")}) {
            const QString name = readText(clip, key, QString());
            if (!name.isEmpty())
                reservedNames.insert(name.toLower());
        }
    }

    // manifest.json counts as a resource from the start, so it uses one slot of the budget.
    QSet<QString> resourceNames{QStringLiteral("manifest.json")};
    qint64 framePixels = 0;
    for (const QString &clipId : clipIds) {
        const QJsonObject object = clips.value(clipId).toObject();
        if (!matches(clipIdPattern(), clipId))
            fail("Action identity invalid");
        if (presentAndNotNull(object, QStringLiteral("protection")))
            fail("Legacy Q4 protection unsupported");

        ActionClip clip;
        clip.id = clipId;
        clip.frameCount = readIntegral(object, QStringLiteral("frameCount"), -1);
        // A missing or non-numeric fps reads as -1 and fails the range check.
        clip.fps = readNumber(object, QStringLiteral("fps"));
        if (clip.frameCount < 1 || clip.frameCount > MaxFrames)
            fail("Clip frame count or fps invalid");
        if (!std::isfinite(clip.fps) || clip.fps <= 0.0 || clip.fps > 120.0)
            fail("Clip frame count or fps invalid");
        // Without an explicit duration, it is frameCount / fps, so 24 frames at 12 fps give 2.0 s.
        // Either way it must lie in (0, 120].
        clip.duration = object.contains(QStringLiteral("duration")) ? readNumber(object, QStringLiteral("duration"))
                                                                     : clip.frameCount / clip.fps;
        if (!std::isfinite(clip.duration) || clip.duration <= 0.0 || clip.duration > 120.0)
            fail("Clip duration invalid");
        clip.loop = readBoolean(object, QStringLiteral("loop"), false);
        clip.previewable = readBoolean(object, QStringLiteral("previewable"), true);
        clip.title = readText(object, QStringLiteral("title"), clipId);
        clip.group = readText(object, QStringLiteral("group"), QString());
        clip.sortOrder = readIntegral(object, QStringLiteral("sortOrder"), 0);
        // The title defaults to the clip id, so the 30-unit limit also applies to an id used as
        // the title.
        if (clip.title.trimmed().isEmpty() || clip.title.size() > 30)
            fail("Clip display metadata invalid");
        if (!clip.group.isEmpty() && !groupIds.contains(clip.group))
            fail("Clip display metadata invalid");

        clip.audio = readText(object, QStringLiteral("audio"), QString());
        if (!clip.audio.isEmpty()) {
            if (!matches(soundNamePattern(), clip.audio))
                fail("Audio basename invalid");
            resourceNames.insert(clip.audio);
        }

        // Breathing frames default to -1 and are checked only when their key is present. When
        // present, they must index a frame of this clip.
        clip.breathRestFrame = readIntegral(object, QStringLiteral("breathRestFrame"), -1);
        clip.breathPeakFrame = readIntegral(object, QStringLiteral("breathPeakFrame"), -1);
        for (const auto &[key, frame] : {std::pair{QStringLiteral("breathRestFrame"), clip.breathRestFrame},
                                         std::pair{QStringLiteral("breathPeakFrame"), clip.breathPeakFrame}}) {
            if (object.contains(key) && (frame < 0 || frame >= clip.frameCount))
                fail("Breathing frame invalid");
        }

        if (presentAndNotNull(object, QStringLiteral("presentation"))) {
            const QJsonValue presentationValue = object.value(QStringLiteral("presentation"));
            if (!presentationValue.isObject())
                fail("Presentation invalid");
            const QJsonObject presentation = presentationValue.toObject();
            const double scale = readNumber(presentation, QStringLiteral("scale"));
            const double offsetX = presentation.value(QStringLiteral("offsetX")).isDouble()
                ? presentation.value(QStringLiteral("offsetX")).toDouble() : 1.0;
            const double offsetY = presentation.value(QStringLiteral("offsetY")).isDouble()
                ? presentation.value(QStringLiteral("offsetY")).toDouble() : 1.0;
            // The scale must lie in [0.5, 1.5] and both offsets within plus or minus 0.5;
            // paintRect interprets these values.
            if (!std::isfinite(scale) || scale < 0.5 || scale > 1.5 || !std::isfinite(offsetX)
                || std::fabs(offsetX) > 0.5 || !std::isfinite(offsetY) || std::fabs(offsetY) > 0.5)
                fail("Presentation bounds invalid");
            clip.presentation = ClipPresentation{scale, offsetX, offsetY};
        }

        if (presentAndNotNull(object, QStringLiteral("pages"))) {
            const QJsonValue pagesValue = object.value(QStringLiteral("pages"));
            // Paged storage exists only in schema 4, and it excludes the clip-level file and
            // columns of a whole atlas.
            if (catalog.runtimeSchema != 4 || !pagesValue.isArray()
                || presentAndNotNull(object, QStringLiteral("file"))
                || presentAndNotNull(object, QStringLiteral("columns")))
                fail("Paged and whole atlas storage conflict");
            const QJsonArray pages = pagesValue.toArray();
            if (pages.isEmpty() || pages.size() > MaxFrames)
                fail("Page count invalid");
            int covered = 0;
            for (const QJsonValue &pageValue : pages) {
                if (!pageValue.isObject())
                    fail("Page metadata invalid");
                const QJsonObject pageObject = pageValue.toObject();
                AtlasPage page;
                page.paged = true;
                page.file = readText(pageObject, QStringLiteral("file"), QString());
                page.sha256 = readText(pageObject, QStringLiteral("sha256"), QString());
                page.startFrame = readIntegral(pageObject, QStringLiteral("startFrame"), -1);
                page.frameCount = readIntegral(pageObject, QStringLiteral("frameCount"), -1);
                page.columns = readIntegral(pageObject, QStringLiteral("columns"), -1);
                // Pages must run contiguously from frame 0, each holding 1 to 64 frames within the
                // clip, with an unreserved name and a digest. Example: 100 frames as two pages,
                // starting at 0 with 64 frames and at 64 with 36 frames.
                if (page.startFrame != covered || page.frameCount < 1 || page.frameCount > 64
                    || page.frameCount > clip.frameCount - page.startFrame || page.columns < 1 || page.columns > 64
                    || !matches(pngNamePattern(), page.file) || !matches(digestPattern(), page.sha256)
                    || reservedNames.contains(page.file.toLower()))
                    fail("Page coverage, path or digest invalid");
                // Reserving the lowercased name also refuses a later page whose name differs only
                // in case.
                reservedNames.insert(page.file.toLower());
                resourceNames.insert(page.file);
                const qint64 width = static_cast<qint64>(page.columns) * frameSize;
                const qint64 height = pageHeight(page.frameCount, page.columns, frameSize);
                // With 512 px frames, 4 columns and 16 frames give 2048×2048, exactly the budget.
                // 8 columns and 64 frames give 4096×4096, which is 16,777,216 px and is refused.
                if (width > MaxPageSide || height > MaxPageSide || width * height > MaxPagePixels)
                    fail("Page pixel budget exceeded");
                page.width = static_cast<int>(width);
                page.height = static_cast<int>(height);
                covered += page.frameCount;
                clip.pages.append(page);
            }
            if (covered != clip.frameCount)
                fail("Pages do not cover all frames");
        } else {
            // Whole atlas: a single unpaged page covering all frames, with no digest; its name is
            // not checked against the reserved set.
            AtlasPage page;
            page.file = readText(object, QStringLiteral("file"), QString());
            page.columns = readIntegral(object, QStringLiteral("columns"), -1);
            if (!matches(pngNamePattern(), page.file) || page.columns < 1 || page.columns > 64)
                fail("Whole atlas basename or columns invalid");
            const qint64 width = static_cast<qint64>(page.columns) * frameSize;
            const qint64 height = pageHeight(clip.frameCount, page.columns, frameSize);
            if (width * height > MaxWholeAtlasPixels)
                fail("Whole atlas pixel budget exceeded");
            page.startFrame = 0;
            page.frameCount = clip.frameCount;
            page.width = static_cast<int>(width);
            page.height = static_cast<int>(height);
            resourceNames.insert(page.file);
            clip.pages.append(page);
        }

        // Counted for every clip but budgeted only in schema 1. For example, 128 px frames and 100
        // frames add 1,638,400.
        framePixels += static_cast<qint64>(frameSize) * frameSize * clip.frameCount;
        catalog.clips.insert(clipId, clip);
    }

    // An idle clip must exist, and it must loop.
    const auto idle = catalog.clips.constFind(QStringLiteral("idle"));
    if (idle == catalog.clips.constEnd() || !idle->loop)
        fail("Looping idle required");
    // Counts distinct resource names, manifest.json included: at most 64 in schema 1 and 1024
    // otherwise. Names are compared as written here, not lowercased.
    const int maxResources = catalog.runtimeSchema == 1 ? 64 : 1024;
    if (resourceNames.size() > maxResources || (catalog.runtimeSchema == 1 && framePixels > MaxSchemaOnePixels))
        fail("Catalog resource budget exceeded");

    if (root.contains(QStringLiteral("triggers"))) {
        const QJsonValue triggersValue = root.value(QStringLiteral("triggers"));
        if (!triggersValue.isObject())
            fail("Triggers invalid");
        const QJsonObject triggers = triggersValue.toObject();
        // Only these three trigger names are known, and each must point to an existing clip id.
        static const QSet<QString> names{QStringLiteral("petClick"), QStringLiteral("waterReminder"),
                                         QStringLiteral("movementReminder")};
        for (const QString &name : sortedKeys(triggers)) {
            const QJsonValue target = triggers.value(name);
            if (!names.contains(name) || !target.isString() || !catalog.clips.contains(target.toString()))
                fail("Trigger reference invalid");
            catalog.triggers.insert(name, target.toString());
        }
    }
    return catalog;
}

} // namespace

QRectF ClipPresentation::paintRect(const QSizeF &itemSize) const
{
    const double w = itemSize.width();
    const double h = itemSize.height();
    // Offsets are fractions of the item size, with offsetY measured up from the bottom edge. For a
    // 200×100 item with scale 0.8, offsetX 0.1 and offsetY 0.1, the rect is at x 20, y 10, size
    // 160×80, so its bottom is at 90.
    return QRectF(w * offsetX, h * (1.0 - offsetY - scale), w * scale, h * scale);
}

QString AtlasPage::key() const
{
    // Identifies a page image by file, digest and pixel size together.
    return file + QLatin1Char(':') + sha256 + QStringLiteral(":%1:%2").arg(width).arg(height);
}

int ActionClip::pageForFrame(int frame) const
{
    // A frame outside the clip, or one that no page covers, gives -1. With pages starting at 0 and
    // 64, frame 70 gives 1.
    if (frame < 0 || frame >= frameCount)
        return -1;
    for (int i = 0; i < pages.size(); ++i) {
        const AtlasPage &page = pages.at(i);
        if (page.startFrame <= frame && frame < page.startFrame + page.frameCount)
            return i;
    }
    return -1;
}

// Lists the previewable clips other than idle, ordered by sortOrder and then by id, as maps
// holding id, title, group and loop.
QVariantList ActionCatalog::actionList() const
{
    QList<const ActionClip *> listed;
    for (const ActionClip &clip : clips) {
        if (clip.previewable && clip.id != QLatin1String("idle"))
            listed.append(&clip);
    }
    std::sort(listed.begin(), listed.end(), [](const ActionClip *a, const ActionClip *b) {
        if (a->sortOrder != b->sortOrder)
            return a->sortOrder < b->sortOrder;
        return a->id < b->id;
    });
    QVariantList result;
    for (const ActionClip *clip : listed) {
        result.append(QVariantMap{{QStringLiteral("id"), clip->id},
                                  {QStringLiteral("title"), clip->title},
                                  {QStringLiteral("group"), clip->group},
                                  {QStringLiteral("loop"), clip->loop}});
    }
    return result;
}

ActionClip ActionCatalog::clip(const QString &id) const
{
    // An unknown id gives a default-constructed ActionClip.
    return clips.value(id);
}

std::optional<ActionCatalog> parseActionCatalog(const QByteArray &manifest, QString *error)
{
    // The error is cleared first, so a success leaves it empty. On failure, the exception's
    // message goes into it and the result is empty.
    if (error)
        error->clear();
    try {
        return parse(manifest);
    } catch (const std::exception &failure) {
        if (error)
            *error = QString::fromUtf8(failure.what());
    } catch (...) {
        // Exceptions not derived from std::exception get a generic message.
        if (error)
            *error = QStringLiteral("Manifest JSON invalid");
    }
    return std::nullopt;
}

} // namespace PetPlayback
