// Draws Mipo's built-in content: the action pack K7, the room, the UI artwork, the notices and the
// application icon. The same program writes a contact sheet per clip so that every frame can be seen.
//
//   mipo_contentgen --content <content dir> [--icon <AppIcon.png>]
//   mipo_contentgen --contact-sheets <output dir> --pack <K7 dir>

#include "content/generator/artwork.h"
#include "content/generator/clips.h"
#include "content/generator/notices.h"
#include "content/generator/output.h"
#include "content/generator/room.h"
#include "content/generator/sounds.h"

#include "playback/pack/actioncatalog.h"
#include "storage/contentlimits.h"
#include "storage/resourcereader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <stdexcept>

using namespace ContentGen;

namespace {

// Each atlas page holds at most 16 frames laid out at most 4 to a row, so a full page is a 4 by 4
// grid of FrameSize cells.
constexpr int PageColumns = 4;
constexpr int PageFrames = 16;
// generateContent empties every one of these folders under the content directory before writing;
// folders not listed here are left alone.
const QStringList OwnedFolders{QStringLiteral("K7"), QStringLiteral("Rooms"), QStringLiteral("Rest"),
                               QStringLiteral("Accessories"), QStringLiteral("dependency-notices")};

// Asks the clip's pose function for the given frame and paints the pet, standing on GroundY at the
// horizontal centre, into a fresh transparent FrameSize square.
QImage renderFrame(const ClipSpec &clip, int frame)
{
    QImage image(FrameSize, FrameSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Ending the painter here finishes all drawing on the image before it is returned.
    QPainter painter(&image);
    paintPet(painter, clip.pose(frame), CentreX, GroundY);
    painter.end();
    return image;
}

// Empties the generated folders (files only) so that renamed pages leave nothing stale behind.
void prepareFolder(const QString &path)
{
    // A missing folder is created along with any missing parents; failing that aborts the whole
    // run, which main reports with exit code 1.
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        throw std::runtime_error(("Cannot create " + path).toStdString());
    // Hidden and system files are removed too, but directories are not listed, so subfolders and
    // their contents survive.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!QFile::remove(entry.absoluteFilePath()))
            throw std::runtime_error(("Cannot remove " + entry.absoluteFilePath()).toStdString());
    }
}

// Renders every frame of the clip into atlas pages in packDir and returns the clip's manifest
// entry. For example, 22 frames give page 1 with frames 0 to 15 in 4 columns and 4 rows, then page
// 2 with 6 frames in 4 columns and 2 rows. A clip with no frames gets an empty pages array and no
// files.
QJsonObject writeClip(const ClipSpec &clip, const QString &packDir)
{
    QJsonArray pages;
    for (int start = 0, index = 1; start < clip.frames; start += PageFrames, ++index) {
        const int count = qMin(PageFrames, clip.frames - start);
        // A short last page gets narrower: 3 frames give 3 columns and 1 row. The column count is
        // stored per page because readers need it to find cells.
        const int columns = qMin(PageColumns, count);
        // Ceiling division: 6 frames in 4 columns give (6 + 3) / 4 = 2 rows.
        const int rows = (count + columns - 1) / columns;
        QImage page(columns * FrameSize, rows * FrameSize, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::transparent);
        QPainter painter(&page);
        for (int cell = 0; cell < count; ++cell) {
            // Cells fill row by row: with 4 columns, cell 5 lands in column 1 of row 1.
            painter.drawImage(QPoint((cell % columns) * FrameSize, (cell / columns) * FrameSize),
                              renderFrame(clip, start + cell));
        }
        painter.end();
        // Names look like "<id>-p01.png", with the page index starting at 1 and padded to two
        // digits.
        const QString file = QStringLiteral("%1-p%2.png").arg(clip.id).arg(index, 2, 10, QLatin1Char('0'));
        // The hash is taken over exactly the bytes written, so the manifest entry matches the file
        // on disk.
        const QByteArray bytes = compactPngBytes(page);
        writeFile(packDir + QLatin1Char('/') + file, bytes);
        pages.append(QJsonObject{{QStringLiteral("file"), file},
                                 {QStringLiteral("sha256"), sha256Hex(bytes)},
                                 {QStringLiteral("startFrame"), start},
                                 {QStringLiteral("frameCount"), count},
                                 {QStringLiteral("columns"), columns}});
    }
    // The clip id is not stored here because it becomes this object's key in the manifest's clips
    // object.
    QJsonObject object{{QStringLiteral("title"), clip.title},
                       {QStringLiteral("group"), clip.group},
                       {QStringLiteral("frameCount"), clip.frames},
                       {QStringLiteral("fps"), clip.fps},
                       {QStringLiteral("loop"), clip.loop},
                       {QStringLiteral("previewable"), clip.previewable},
                       {QStringLiteral("sortOrder"), clip.sortOrder},
                       {QStringLiteral("pages"), pages}};
    // Optional fields are left out rather than written empty; the breath frames use -1 as their
    // default for absent.
    if (!clip.audio.isEmpty())
        object.insert(QStringLiteral("audio"), clip.audio);
    if (clip.breathRestFrame >= 0)
        object.insert(QStringLiteral("breathRestFrame"), clip.breathRestFrame);
    if (clip.breathPeakFrame >= 0)
        object.insert(QStringLiteral("breathPeakFrame"), clip.breathPeakFrame);
    return object;
}

// Turns the Choreography struct into JSON. The kick fields sit at the top level, while the carry
// and walk fields are nested under their own keys.
QJsonObject choreographyObject()
{
    const Choreography c = choreography();
    QJsonArray centres;
    for (int y : c.carryCentersY)
        centres.append(y);
    return QJsonObject{
        {QStringLiteral("contactFrame"), c.kickContactFrame},
        {QStringLiteral("contactX"), c.contactX},
        {QStringLiteral("contactY"), c.contactY},
        {QStringLiteral("carry"), QJsonObject{{QStringLiteral("centersY"), centres},
                                              {QStringLiteral("contactFrame"), c.carryContactFrame},
                                              {QStringLiteral("liftFrame"), c.carryLiftFrame},
                                              {QStringLiteral("holdEndFrame"), c.carryHoldEndFrame},
                                              {QStringLiteral("releaseFrame"), c.carryReleaseFrame}}},
        {QStringLiteral("walk"), QJsonObject{{QStringLiteral("startFrame"), c.walkStartFrame},
                                             {QStringLiteral("frameCount"), c.walkFrameCount},
                                             {QStringLiteral("fps"), c.walkFps}}},
    };
}

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The owned folders are emptied first, so everything written afterwards starts fresh. A failure
// partway through throws and leaves the folders partly filled.
void generateContent(const QString &contentDir, const QString &iconPath)
{
    for (const QString &folder : OwnedFolders)
        prepareFolder(contentDir + QLatin1Char('/') + folder);
    const QString packDir = contentDir + QStringLiteral("/K7");
    const QString roomDir = contentDir + QStringLiteral("/Rooms");

    // The room: its layers go to Rooms and, for the pack's own room scene, into K7 as well.
    const RoomLayers room = paintRoomLayers();
    // The scene is copied so that the hashes of the encoded layers can be added to it before it is
    // written out.
    QJsonObject scene = room.scene;
    const QByteArray base = pngBytes(room.base);
    const QByteArray sunny = pngBytes(room.sunny);
    scene.insert(QStringLiteral("baseSHA256"), sha256Hex(base));
    scene.insert(QStringLiteral("sunnySHA256"), sha256Hex(sunny));
    const QString baseFile = scene.value(QStringLiteral("base")).toString();
    const QString sunnyFile = scene.value(QStringLiteral("sunny")).toString();
    // Both folders receive the same bytes, so the hashes in the scene hold for either copy.
    for (const QString &dir : {roomDir, packDir}) {
        writeFile(dir + QLatin1Char('/') + baseFile, base);
        writeFile(dir + QLatin1Char('/') + sunnyFile, sunny);
    }
    // Only Rooms gets a scene.json; K7 carries the same scene inside its manifest as roomScene.
    writeFile(roomDir + QStringLiteral("/scene.json"), jsonBytes(scene));

    QJsonObject clips;
    // Clip ids become manifest keys. A later clip with a repeated id replaces the earlier entry
    // and overwrites its page files, which have the same names.
    for (const ClipSpec &clip : allClips())
        clips.insert(clip.id, writeClip(clip, packDir));
    for (const Sound &sound : actionSounds())
        writeFile(packDir + QLatin1Char('/') + sound.file, sound.wav);

    // The frame size declared here is the one the page images were rendered at. Each trigger names
    // a clip id.
    const QJsonObject manifest{
        {QStringLiteral("runtimeSchema"), 4},
        {QStringLiteral("frameWidth"), FrameSize},
        {QStringLiteral("frameHeight"), FrameSize},
        {QStringLiteral("pack_id"), QStringLiteral("K7")},
        {QStringLiteral("actionGroups"),
         QJsonObject{{QStringLiteral("daily"), QJsonObject{{QStringLiteral("title"), QStringLiteral("日常")}}},
                     {QStringLiteral("care"), QJsonObject{{QStringLiteral("title"), QStringLiteral("照顾自己")}}},
                     {QStringLiteral("play"), QJsonObject{{QStringLiteral("title"), QStringLiteral("一起玩")}}},
                     {QStringLiteral("desk"), QJsonObject{{QStringLiteral("title"), QStringLiteral("练习桌面")}}}}},
        {QStringLiteral("clips"), clips},
        {QStringLiteral("triggers"), QJsonObject{{QStringLiteral("petClick"), QStringLiteral("wave")},
                                                 {QStringLiteral("waterReminder"), QStringLiteral("drink")},
                                                 {QStringLiteral("movementReminder"), QStringLiteral("stretch")}}},
        {QStringLiteral("choreography"), choreographyObject()},
        {QStringLiteral("roomScene"), scene},
    };
    // The manifest is written after the clips so that it carries every page hash.
    writeFile(packDir + QStringLiteral("/manifest.json"), jsonBytes(manifest));

    writeFile(contentDir + QStringLiteral("/Rest/rest-strips.png"), pngBytes(restStrips()));
    for (const NamedImage &icon : accessoryIcons())
        writeFile(contentDir + QStringLiteral("/Accessories/") + icon.file, pngBytes(icon.image));
    writeFile(contentDir + QStringLiteral("/dependency-notices/THIRD_PARTY_NOTICES.txt"), thirdPartyNotices());
    // The icon is written only when --icon is given, and to the path exactly as passed.
    if (!iconPath.isEmpty())
        writeFile(iconPath, pngBytes(applicationIcon()));
}

// Seven-segment digits, so the sheets need no fonts.
void drawNumber(QPainter &p, const QPointF &at, int number, double height)
{
    // Bit s of each entry switches on line s of the lines array built below.
    static const int segments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const QString text = QString::number(number);
    // Digits are half as wide as they are tall and advance by 0.8 times the height; at height 13
    // each digit is 6.5 wide and the next starts 10.4 further right.
    const double w = height * 0.5;
    QPen pen(QColor(0x55, 0x55, 0x55), height / 8.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    for (int i = 0; i < text.size(); ++i) {
        const int bits = segments[text.at(i).digitValue()];
        const QPointF o = at + QPointF(i * (w + height * 0.3), 0.0);
        // The corners and the left and right midpoints of a w by height box whose top-left corner
        // is at o.
        const QPointF a = o, b = o + QPointF(w, 0), c = o + QPointF(w, height / 2), d = o + QPointF(w, height),
                      e = o + QPointF(0, height), f = o + QPointF(0, height / 2);
        const QLineF lines[7] = {{a, b}, {b, c}, {c, d}, {d, e}, {e, f}, {f, a}, {f, c}};
        for (int s = 0; s < 7; ++s) {
            if (bits & (1 << s))
                p.drawLine(lines[s]);
        }
    }
}

// Reads the manifest through the same catalog parser that playback uses, so sheets appear only for
// a pack that parses. Each clip becomes one PNG of 200-pixel cells, up to 8 to a row, with a
// 22-pixel label strip under each row.
void writeContactSheets(const QString &packDir, const QString &outDir)
{
    using namespace PetPlayback;
    const ReadResult manifest = readFolderFile(packDir, QStringLiteral("manifest.json"), ContentLimits::kManifestBytes);
    QString error;
    // Parsing happens only when the read succeeded, so at most one of the two error strings joined
    // below is non-empty.
    const std::optional<ActionCatalog> catalog = manifest.error.isEmpty()
        ? parseActionCatalog(manifest.bytes, &error) : std::nullopt;
    if (!catalog)
        throw std::runtime_error(("Pack does not parse: " + manifest.error + error).toStdString());
    QDir().mkpath(outDir);
    constexpr int Cell = 200;
    constexpr int Label = 22;
    for (const ActionClip &clip : catalog->clips) {
        const int columns = qMin(8, clip.frameCount);
        const int rows = (clip.frameCount + columns - 1) / columns;
        QImage sheet(columns * Cell, rows * (Cell + Label), QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(0xfa, 0xfa, 0xf7));
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const AtlasPage &page : clip.pages) {
            const ReadResult bytes = readFolderFile(packDir, page.file, ContentLimits::kModuleFileBytes);
            const QImage atlas = QImage::fromData(bytes.bytes, "png");
            // A page that cannot be read or decoded stops the whole run.
            if (atlas.isNull())
                throw std::runtime_error(("Page does not decode: " + page.file).toStdString());
            for (int f = page.startFrame; f < page.startFrame + page.frameCount; ++f) {
                const int cell = f - page.startFrame;
                // The source cell uses the page's own column count, while the target uses the
                // sheet's 8 columns and the clip-wide frame index. This lets frames from
                // successive pages continue in one grid.
                const QRect source((cell % page.columns) * catalog->frameSize,
                                   (cell / page.columns) * catalog->frameSize, catalog->frameSize, catalog->frameSize);
                const QRect target((f % columns) * Cell, (f / columns) * (Cell + Label), Cell, Cell);
                // Draws a checkerboard of 20-pixel squares behind each frame so that transparent
                // areas show; the square at x 0, y 0 is filled and the one at x 20, y 0 is not.
                for (int y = 0; y < Cell; y += 20) {
                    for (int x = 0; x < Cell; x += 20) {
                        if (((x + y) / 20) % 2 == 0)
                            p.fillRect(QRect(target.left() + x, target.top() + y, 20, 20), QColor(0xee, 0xee, 0xea));
                    }
                }
                p.setPen(QPen(QColor(0xc8, 0xb8, 0xa8), 1.0));
                // The ground line is scaled from frame pixels to the 200-pixel cell. It is drawn
                // before the frame so the pet covers it.
                const double ground = target.top() + GroundY * Cell / catalog->frameSize;
                p.drawLine(QPointF(target.left(), ground), QPointF(target.right(), ground));
                p.drawImage(target, atlas, source);
                // The label starts 5 pixels below the cell and is 13 tall, so it fits inside the
                // 22-pixel strip.
                drawNumber(p, QPointF(target.left() + 8, target.bottom() + 5), f, 13.0);
            }
        }
        p.end();
        writeFile(outDir + QLatin1Char('/') + clip.id + QStringLiteral(".png"), pngBytes(sheet));
    }
}

// Takes the first occurrence of the option. An option given without a following value is treated
// as absent.
QString optionValue(const QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

} // namespace

// --content takes precedence if both modes are given. The exit code is 0 on success, 1 when an
// exception is caught, and 2 when neither mode is given.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString content = optionValue(args, QStringLiteral("--content"));
    const QString sheets = optionValue(args, QStringLiteral("--contact-sheets"));
    try {
        if (!content.isEmpty()) {
            generateContent(QDir(content).absolutePath(), optionValue(args, QStringLiteral("--icon")));
            return 0;
        }
        if (!sheets.isEmpty()) {
            const QString pack = optionValue(args, QStringLiteral("--pack"));
            if (pack.isEmpty())
                throw std::runtime_error("--contact-sheets needs --pack <K7 dir>");
            writeContactSheets(QDir(pack).absolutePath(), sheets);
            return 0;
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "mipo_contentgen: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: mipo_contentgen --content <dir> [--icon <file>]\n"
                 "       mipo_contentgen --contact-sheets <dir> --pack <K7 dir>\n");
    return 2;
}
