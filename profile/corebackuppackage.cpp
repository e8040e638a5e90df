/*
 * Builds, inspects and writes the local core backup package: one JSON object naming its scope,
 * with each of the four role files as a base64 entry carrying its hashes, or listed as missing.
 * createCoreBackup takes the writer locks, snapshots the role files, validates each into the form
 * the backup carries, serializes the package and snapshots again to catch changes. writePackage
 * later requires the caller's digest of those bytes, locks and re-snapshots once more, and
 * publishes a new file outside the source roots. inspectPackage reads a package from disk
 * strictly, decodes and re-validates every entry and checks the preferences against the recorded
 * scope. All three report failure through the error text with a null or false result.
 */
#include "profile/corebackuppackage.h"

#include "profile/businessfile.h"
#include "profile/corebackupchecks.h"
#include "profile/journeyfile.h"
#include "profile/toolsdocument.h"
#include "storage/identity.h"
#include "profile/pathoccupied.h"
#include "profile/preferencesrole.h"
#include "profile/profilewriterlock.h"
#include "profile/restoredscope.h"
#include "storage/sha256hex.h"
#include "storage/profilelayout.h"
#include "storage/statefile.h"
#include "storage/storagepaths.h"
#include "storage/strictjson.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <type_traits>
#include <unistd.h>

namespace {

// The largest role file.
constexpr qint64 kRoleLimit = std::max(BusinessFile::kLimit, ToolsDocument::kLimit);
// Longest base64 text of one entry decoded straight from the package's bytes; a longer raw text is
// retried through the parsed value, which refuses one above this size.
constexpr qsizetype kDataLimit = 11184814;
// A package holds at most 40 values: the top-level object, its eight members, four entries of six
// members and three missing roles. A package a few values off that shape still meets the field
// checks, which name the fault; one with more values than the next power of two is refused unread.
constexpr JsonBounds kPackageBounds{.size = CoreBackup::kPackageLimit, .values = 64};

// Every refusal in this file is a std::runtime_error; inspectPackage, createCoreBackup and
// writePackage catch it and hand its text to the caller.
[[noreturn]] void refuse(const char *text)
{
    throw std::runtime_error(text);
}

const QString kPreferences = QStringLiteral("preferences");
// The save file of an export in the user's folder, where it must have a name.
const QString kExportSavePrefix = QStringLiteral(".mipo-write-");
const QString &kBusiness = ProfileLayout::kBusinessFolder;
const QString &kTools = ProfileLayout::kToolsFolder;
const QString &kJourney = ProfileLayout::kJourneyFolder;

// hashes: the files' hashes, which the caller has already computed.
void fillSummary(CoreBackupPackage &package, QJsonObject top, const QJsonObject &hashes)
{
    top.remove(QStringLiteral("entries"));
    top.insert(QStringLiteral("files"), hashes);
    top.insert(QStringLiteral("permissionsIncluded"), false);
    top.insert(QStringLiteral("accountRequiresAuthentication"), !package.source.ownerID.isEmpty());
    package.summary = top;
}

// Canonical base64 is exactly what QByteArray::toBase64 writes: the standard alphabet, padded to
// whole groups of four, nothing else, and zero in the bits the last group leaves unused. Checked
// and decoded in one pass over the text, as Qt's decoder and encoder take far longer than the parse.
char16_t unitOf(QChar c)
{
    return c.unicode();
}

// A byte goes through uchar, so bytes above 127 become units 128 to 255 rather than negative
// indexes into the tables.
char16_t unitOf(char c)
{
    return uchar(c);
}

template <typename View>
bool decodeCanonicalBase64Text(View text, QByteArray *decoded)
{
    // One table per place in a group of four: each digit's bits already where the group puts them,
    // and a bit above the group's 24 for a character outside the alphabet.
    static const auto places = [] {
        // Each table starts with every entry invalid; the character at index i of the alphabet
        // then maps to i shifted into its place, so 'B' is 1 << 18 in place 0 and 1 in place 3.
        std::array<std::array<quint32, 256>, 4> tables;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int place = 0; place < 4; ++place) {
            tables[place].fill(1u << 24);
            for (int i = 0; i < 64; ++i)
                tables[place][uchar(alphabet[i])] = quint32(i) << (18 - 6 * place);
        }
        return tables;
    }();
    // Place 3's table holds each digit unshifted, so it serves as a plain digit lookup for the
    // last group.
    const auto digitOf = [](char16_t c) { return c < 128 ? int(places[3][c]) : 1 << 24; };
    const qsizetype size = text.size();
    // A text whose length is not a multiple of four, such as three characters, is never canonical.
    if (size % 4 != 0)
        return false;
    // Padding comes only from the final characters: an eight-character text ending in two '=' has
    // padding 2 and decodes to 8 / 4 * 3 - 2 = 4 bytes. An '=' anywhere else is outside the
    // alphabet and fails its lookup.
    const qsizetype padding = size == 0 || text[size - 1] != u'=' ? 0 : text[size - 2] == u'=' ? 2 : 1;
    decoded->resize(size / 4 * 3 - padding);
    char *out = decoded->data();
    // Whole groups before the last: four lookups, one test, three bytes.
    qsizetype i = 0;
    // The loop stops one group short of the end, so only the last group can hold padding; an '='
    // in an earlier group sets the invalid bit and refuses the text.
    for (; i + 4 < size; i += 4) {
        const char16_t a = unitOf(text[i]), b = unitOf(text[i + 1]), c = unitOf(text[i + 2]), d = unitOf(text[i + 3]);
        // A QStringView unit can be up to 65535 and would index past the 256-entry tables, so it
        // is tested first; a QByteArrayView unit is at most 255, and the tables mark 128 to 255
        // invalid.
        if constexpr (!std::is_same_v<View, QByteArrayView>) {
            if ((a | b | c | d) >= 128)
                return false;
        }
        const quint32 group = places[0][a] | places[1][b] | places[2][c] | places[3][d];
        if (group >> 24)
            return false;
        out[0] = char(group >> 16);
        out[1] = char(group >> 8);
        out[2] = char(group);
        out += 3;
    }
    for (; i < size; i += 4) {
        // Padding characters are not looked up; they count as zero digits.
        const int present = i + 4 == size ? 4 - int(padding) : 4;
        quint32 group = 0;
        for (int k = 0; k < 4; ++k) {
            int digit = 0;
            if (k < present) {
                digit = digitOf(unitOf(text[i + k]));
                if (digit >> 24)
                    return false;
            }
            group = group << 6 | quint32(digit);
        }
        if (present == 4) {
            *out++ = char(group >> 16);
            *out++ = char(group >> 8);
            *out++ = char(group);
        } else if (present == 3) {
            // With three digits, the low two bits of the third land in the low byte and must be
            // zero; with two, the low four bits of the second must be, as the encoder writes them.
            if (group & 0xff)
                return false;
            *out++ = char(group >> 16);
            *out++ = char(group >> 8);
        } else {
            if (group & 0xffff)
                return false;
            *out++ = char(group >> 16);
        }
    }
    return true;
}

// raw: the text between the string's quotes in the package's bytes, where it was found. Plain
// canonical base64 there is the string itself (no escape, nothing outside ASCII) and is decoded in
// place; anything else is read from the parsed value, whose text decides the refusal.
QByteArray decodeCanonicalBase64(const QJsonValue &data, QByteArrayView raw)
{
    QByteArray decoded;
    // The fast path needs the raw text found, within kDataLimit and already canonical; any
    // failure, including an escape inside the string, falls back to the parsed value.
    if (!raw.isNull() && raw.size() <= kDataLimit && decodeCanonicalBase64Text(raw, &decoded))
        return decoded;
    if (!data.isString())
        refuse("Payload too large");
    const QString string = data.toString();
    if (string.size() > kDataLimit)
        refuse("Payload too large");
    if (!decodeCanonicalBase64Text(QStringView(string), &decoded))
        refuse("Noncanonical base64");
    return decoded;
}

// Each entry's "data" string as the bytes of a package the strict reading has accepted hold it:
// the text between its quotes, escapes not decoded, by role.
QHash<QString, QByteArrayView> rawEntryData(const QByteArray &bytes)
{
    using Scanner = BasicStrictJsonScanner<QByteArrayView>;
    QHash<QString, QByteArrayView> found;
    // A leading UTF-8 byte order mark is skipped so the scanner starts at the object.
    Scanner scanner{bytes, bytes.startsWith("\xef\xbb\xbf") ? 3 : 0};
    // Only the top-level entries member is walked member by member; each callback that leaves its
    // scanner where it started has that value parsed past, so the walk continues after it.
    scanner.forEachMember([&found](QByteArrayView key, Scanner &top) {
        const qint64 start = top.position;
        if (key == "entries") {
            top.forEachMember([&found](QByteArrayView role, Scanner &entries) {
                const qint64 start = entries.position;
                entries.forEachMember([&found, role = QString::fromUtf8(role)](QByteArrayView name, Scanner &entry) {
                    const qint64 start = entry.position;
                    // The string ends at the first quote without a backslash before it: one search
                    // over the payload. An escape inside is no base64 and sends the decoding to the
                    // parsed value; a quote after a backslash has the string walked in full.
                    if (name == "data" && entry.text.at(start) == '"') {
                        const char *begin = entry.text.constData() + start + 1;
                        const auto *quote =
                            static_cast<const char *>(std::memchr(begin, '"', size_t(entry.text.size() - start - 1)));
                        // For an empty string the byte before the closing quote is the opening
                        // quote, so an empty view is recorded; the position moves past the closing
                        // quote so the walk resumes after the string.
                        if (quote && quote[-1] != '\\') {
                            found.insert(role, QByteArrayView(begin, quote));
                            entry.position = quote + 1 - entry.text.constData();
                            return;
                        }
                    }
                    // Every other member, or a data string the search cannot settle, is parsed
                    // past in full.
                    entry.parseValue(0);
                });
                if (entries.position == start)
                    entries.parseValue(0);
            });
        }
        if (top.position == start)
            top.parseValue(0);
    });
    return found;
}

// The role check on a document already read strictly from its bytes.
QByteArray validateRoleDocument(const QString &role, const QByteArray &bytes, const QJsonObject &document,
                                const CoreBackupSource &source)
{
    // Preferences and journey documents are only checked and come back as the same bytes; business
    // and tools come back re-serialized as indented JSON of their reduced form.
    if (role == kPreferences) {
        validatePreferencesRole(document);
        return bytes;
    }
    const QJsonArray scope{source.scopeProfileID, source.ownerID, source.petID};
    if (role == kBusiness)
        return QJsonDocument(validateBusinessRole(document, scope)).toJson(QJsonDocument::Indented);
    if (role == kTools)
        return QJsonDocument(validateToolsRole(document, scope)).toJson(QJsonDocument::Indented);
    if (role == kJourney) {
        // The journey file is scoped by the journey profile, not the scope profile.
        validateJourneyRole(document, QJsonArray{source.journeyProfileID, source.ownerID, source.petID});
        return bytes;
    }
    refuse("Unknown role");
}

} // namespace

const QStringList &CoreBackup::roles()
{
    // Preferences comes first; snapshots and packages walk the roles in this order.
    static const QStringList list{kPreferences, kBusiness, kTools, kJourney};
    return list;
}

// Hashed from the package bytes at each call, so writePackage compares its confirmation against
// the exact bytes it would write.
QString CoreBackupPackage::digest() const
{
    return sha256Hex(bytes);
}

QString roleFileId(const QString &profileId, const QString &ownerId, const QString &petId)
{
    return Identity::perPetFileStem(profileId, ownerId, petId);
}

QMap<QString, QString> rolePath(const CoreBackupSource &source)
{
    // A guest's tools file is named with the word guest, while business and journey keep the empty
    // owner; every path is relative to the role's base directory.
    const QString toolsOwner = source.ownerID.isEmpty() ? QStringLiteral("guest") : source.ownerID;
    return {
        {kPreferences, source.archivedPreferences ? ProfileLayout::kArchivedPreferences : ProfileLayout::kPreferences},
        {kBusiness, ProfileLayout::businessFile(roleFileId(source.scopeProfileID, source.ownerID, source.petID))},
        {kTools, ProfileLayout::toolsFile(roleFileId(source.scopeProfileID, toolsOwner, source.petID))},
        {kJourney, ProfileLayout::journeyFile(roleFileId(source.journeyProfileID, source.ownerID, source.petID))},
    };
}

int roleSizeLimit(const QString &role)
{
    return int(roleBounds(role).size);
}

JsonBounds roleBounds(const QString &role)
{
    if (role == kPreferences)
        return PreferencesRole::kBounds;
    if (role == kBusiness)
        return BusinessFile::kBounds;
    if (role == kTools)
        return ToolsDocument::kBounds;
    if (role == kJourney)
        return JourneyFile::kBounds;
    refuse("Unknown role");
}

QByteArray validateRole(const QString &role, const QByteArray &bytes, const CoreBackupSource &source)
{
    // The size is checked before any parsing; a file one byte over its role's limit is refused
    // unread.
    if (bytes.size() > roleSizeLimit(role))
        refuse("Role exceeds runtime size limit");
    return validateRoleDocument(role, bytes, parseStrictJsonObject(bytes, roleBounds(role)), source);
}

QJsonObject fileMapHashes(const QMap<QString, QByteArray> &files)
{
    QJsonObject hashes;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        hashes.insert(it.key(), sha256Hex(it.value()));
    return hashes;
}

QString checkCleanAbsolutePath(const QString &path, const QString &root)
{
    // Unclean and outside paths share one text; a link and a non-directory ancestor get their own.
    switch (StoragePaths::checkPathBelow(root, path)) {
    case StoragePaths::PathCheck::Ok:
        return path;
    case StoragePaths::PathCheck::Link:
        refuse("Symbolic link/junction rejected");
    case StoragePaths::PathCheck::NotDirectory:
        refuse("Ancestor is not directory");
    case StoragePaths::PathCheck::Unclean:
    case StoragePaths::PathCheck::Outside:
        break;
    }
    refuse("Clean absolute path required");
}

void refuseFileRead(StateFile::Status status)
{
    // Only Ok returns; open and read failures get their own texts and every other status the
    // generic one.
    switch (status) {
    case StateFile::Status::Ok:
        return;
    case StateFile::Status::OpenFailed:
        refuse("Cannot read file");
    case StateFile::Status::ReadFailed:
    case StateFile::Status::ReadOverCap:
        refuse("File exceeds bound/read failed");
    default:
        refuse("Missing, special or oversized file");
    }
}

QByteArray readFileBounded(const QString &path, qint64 maximum, const QString &root)
{
    checkCleanAbsolutePath(path, root);
    // Only the bytes are wanted; a package's digest is taken from them when asked for.
    const StateFile::ReadResult read = StateFile::readBounded(path, maximum, StateFile::ReadDigest::Skip);
    refuseFileRead(read.status);
    // An Ok status without the file existing is still a refusal, so a caller that gets bytes got a
    // real file's.
    if (!read.exists)
        refuse("Missing, special or oversized file");
    return read.bytes;
}

void writeNewFileAtomically(const QString &path, const QByteArray &bytes, const QString &root, const QString &savePrefix)
{
    checkCleanAbsolutePath(path, root);
    const QFileInfo parent(QFileInfo(path).absolutePath());
    // Nothing is replaced: an occupied destination, or a parent that is a link or not a directory,
    // stops the write first.
    if (pathOccupied(path) || parent.isSymLink() || !parent.isDir())
        refuse("Output exists or parent missing");
    // The file appears whole or not at all; a failed write leaves no save file behind.
    switch (savePrefix.isEmpty() ? StateFile::writeNewFile(path, bytes) : StateFile::writeNewFile(path, bytes, savePrefix)) {
    case StateFile::Status::Ok:
        return;
    case StateFile::Status::CommitFailed:
        refuse("Output changed before publish");
    default:
        refuse("Cannot stage file");
    }
}

std::unique_ptr<CoreBackupPackage> inspectPackage(const QString &path, QString *error)
{
    // error is cleared first, so an empty text after a non-null return means success.
    if (error)
        error->clear();
    try {
        // A package read from disk keeps its path, which writePackage uses to refuse writing it
        // back out.
        auto package = std::make_unique<CoreBackupPackage>();
        package->packagePath = checkCleanAbsolutePath(path);
        package->bytes = readFileBounded(path, CoreBackup::kPackageLimit);
        // The whole package is read strictly under kPackageBounds before any member is looked at.
        const QJsonObject top = parseStrictJsonObject(package->bytes, kPackageBounds);
        requireExactKeySet(top,
                           {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("scopeProfileID"),
                            QStringLiteral("journeyProfileID"), QStringLiteral("ownerID"), QStringLiteral("petID"),
                            QStringLiteral("entries"), QStringLiteral("missing")},
                           {});
        // The version must be the number 1, and the format string must match exactly.
        if (top.value(u"format") != QJsonValue(QStringLiteral("pet-mipo.local-core-backup"))
            || !top.value(u"version").isDouble() || top.value(u"version").toDouble() != 1)
            refuse("Unsupported local core backup");
        CoreBackupSource &source = package->source;
        source.scopeProfileID = requireCanonicalUuid(top.value(u"scopeProfileID"));
        source.journeyProfileID = requireCanonicalUuid(top.value(u"journeyProfileID"));
        source.petID = requireCanonicalUuid(top.value(u"petID"));
        source.ownerID = readBoundedString(top.value(u"ownerID"), 512, true);
        // An empty owner marks a guest: the preferences checks below then also bind the scope
        // profile and pet.
        requireServiceOwner(source.ownerID);

        if (!top.value(u"entries").isObject())
            refuse("Expected object");
        const QJsonObject entries = top.value(u"entries").toObject();
        requireExactKeySet(entries, {kPreferences}, {kBusiness, kTools, kJourney});
        // The raw views point into package->bytes, which the package keeps; a role without a found
        // view decodes from the parsed value.
        const QHash<QString, QByteArrayView> rawData = rawEntryData(package->bytes);
        QJsonObject hashes;
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            if (!it.value().isObject())
                refuse("Expected object");
            const QJsonObject entry = it.value().toObject();
            requireExactKeySet(entry,
                               {QStringLiteral("sourceSha256"), QStringLiteral("sha256"), QStringLiteral("bytes"),
                                QStringLiteral("encoding"), QStringLiteral("originalBytes"), QStringLiteral("data")},
                               {});
            const QJsonValue sourceSha = entry.value(u"sourceSha256");
            const QJsonValue sha = entry.value(u"sha256");
            // Both digests must be SHA-256 hex strings, and the encoding the text base64.
            if (!sourceSha.isString() || !isSha256Hex(sourceSha.toString()) || !sha.isString()
                || !isSha256Hex(sha.toString()) || entry.value(u"encoding") != QJsonValue(QStringLiteral("base64")))
                refuse("Invalid file digest/encoding");
            if (!entry.value(u"originalBytes").isBool())
                refuse("Invalid boolean");
            const QByteArray decoded = decodeCanonicalBase64(entry.value(u"data"), rawData.value(it.key()));
            // bytes must be a number from 1 to kRoleLimit equal to the decoded length, and sha256
            // must be the hash of the decoded bytes.
            const double length = readNumber(entry.value(u"bytes"), 1, double(kRoleLimit), true);
            if (length != double(decoded.size()) || sha.toString() != sha256Hex(decoded))
                refuse("Payload hash/size mismatch");
            // originalBytes true claims the carried bytes are the source file's, so both digests
            // must agree.
            if (entry.value(u"originalBytes").toBool() && sha != sourceSha)
                refuse("False original-byte claim");
            if (decoded.size() > roleSizeLimit(it.key()))
                refuse("Role exceeds runtime size limit");
            // Read strictly once; the projection is this program's own Qt output and compares as parsed.
            const QJsonObject document = parseStrictJsonObject(decoded, roleBounds(it.key()));
            // Business and tools must already be in the reduced form the backup writes: a business
            // entry with a non-empty receipt, or a tools shortcut still holding a bookmark, parses
            // differently from its projection and is refused. Preferences and journey come back as
            // the decoded bytes, so their comparison holds.
            const QByteArray projected = validateRoleDocument(it.key(), decoded, document, source);
            const bool projectedRole = it.key() == kBusiness || it.key() == kTools;
            if (projectedRole ? QJsonDocument::fromJson(projected).object() != document : projected != decoded)
                refuse("Unsafe projection in backup");
            package->files.insert(it.key(), decoded);
            hashes.insert(it.key(), sha);
        }

        const QJsonValue missing = top.value(u"missing");
        if (!missing.isArray() || missing.toArray().size() > 3)
            refuse("Invalid array");
        QStringList listed;
        for (const QJsonValue &element : missing.toArray()) {
            const QString role = readBoundedString(element, 512, false);
            // Each listed role must be business, tools or journey, absent from entries and listed
            // once.
            if ((role != kBusiness && role != kTools && role != kJourney) || entries.contains(role)
                || listed.contains(role))
                refuse("Invalid missing-role manifest");
            listed.append(role);
        }
        // Entries and the missing list together must account for four roles: entries for
        // preferences and business with missing [tools] total three and are refused.
        if (entries.size() + listed.size() != 4)
            refuse("Incomplete role manifest");

        const QJsonObject preferences =
            validatePreferencesRole(parseStrictJsonObject(package->files.value(kPreferences), PreferencesRole::kBounds));
        // The preferences must name the journey profile; for a guest they must also name the scope
        // profile and pet.
        if (preferences.value(ProfileLayout::kPreferencesProfileKey).toString() != source.journeyProfileID)
            refuse("Journey host profile mismatch");
        if (source.ownerID.isEmpty()
            && (preferences.value(ProfileLayout::kPreferencesProfileKey).toString() != source.scopeProfileID
                || preferences.value(ProfileLayout::kPreferencesPetKey).toString() != source.petID))
            refuse("Guest backup scope mismatch");

        // The summary's hashes are the entries' sha256 values, each already matched against its
        // decoded bytes.
        fillSummary(*package, top, hashes);
        return package;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return nullptr;
    }
}

namespace {

// The writer locks an export holds for one call: the caller's (tested) or its own (taken, then
// released when the call ends).
struct SourceLocks
{
    // Locks taken here are released when the SourceLocks goes out of scope at the end of the call;
    // caller locks are only tested.
    std::unique_ptr<ProfileWriterLock> host;
    std::unique_ptr<ProfileWriterLock> scope;
};

std::unique_ptr<ProfileWriterLock> takeOwnLock(const QString &directory)
{
    auto lock = std::make_unique<ProfileWriterLock>(directory);
    // A lock that cannot be taken makes the call refuse as busy.
    if (!lock->tryLock())
        refuse("Source application/scope is busy");
    return lock;
}

void lockSources(const CoreBackupSource &source, ProfileWriterLock *hostLock, ProfileWriterLock *scopeLock,
                 SourceLocks &held)
{
    // A caller's host lock must own hostRoot; otherwise this call takes its own.
    if (hostLock) {
        if (!hostLock->owns(source.hostRoot))
            refuse("Host lock does not own requested directory");
    } else {
        held.host = takeOwnLock(source.hostRoot);
    }
    // When scope and host are the same directory the host lock covers both, so no second lock is
    // taken; a given scope lock must still own it.
    if (source.scopeRoot == source.hostRoot) {
        if (scopeLock && !scopeLock->owns(source.scopeRoot))
            refuse("Mismatched scope lock");
    } else if (scopeLock) {
        if (!scopeLock->owns(source.scopeRoot))
            refuse("Host lock does not own requested directory");
    } else {
        held.scope = takeOwnLock(source.scopeRoot);
    }
}

void requireSourceRoots(const CoreBackupSource &source)
{
    // Both roots must lie below dataRoot, exist as directories and not be links.
    checkCleanAbsolutePath(source.hostRoot, source.dataRoot);
    checkCleanAbsolutePath(source.scopeRoot, source.dataRoot);
    const QFileInfo host(source.hostRoot);
    const QFileInfo scope(source.scopeRoot);
    if (!host.isDir() || host.isSymLink() || !scope.isDir() || scope.isSymLink())
        refuse("Source roots must exist");
}

// Preferences live in the host root, journey in the journey root or else the host root, and
// business and tools in the scope root.
QString baseDirectory(const CoreBackupSource &source, const QString &role)
{
    if (role == kPreferences)
        return source.hostRoot;
    if (role == kJourney)
        return source.journeyRoot.isEmpty() ? source.hostRoot : source.journeyRoot;
    return source.scopeRoot;
}

} // namespace

QMap<QString, QByteArray> snapshotSourceRoots(const CoreBackupSource &source)
{
    requireSourceRoots(source);
    requireCanonicalUuid(source.scopeProfileID);
    requireCanonicalUuid(source.petID);
    requireServiceOwner(source.ownerID);
    const QMap<QString, QString> paths = rolePath(source);
    // A pending tools import beside the tools file must be recovered before any snapshot.
    if (pathOccupied(source.scopeRoot + u'/' + paths.value(kTools) + QStringLiteral(".pending-import")))
        refuse("Pending configuration transaction must be recovered first");

    QMap<QString, QByteArray> files;
    for (const QString &role : CoreBackup::roles()) {
        const QString path = checkCleanAbsolutePath(baseDirectory(source, role) + u'/' + paths.value(role), source.dataRoot);
        // An absent role file is left out of the map and becomes a missing role in the package;
        // only preferences is required.
        if (pathOccupied(path))
            files.insert(role, readFileBounded(path, roleSizeLimit(role), source.dataRoot));
        else if (role == kPreferences)
            refuse("Preferences identity required");
    }
    const QJsonObject preferences =
        validatePreferencesRole(parseStrictJsonObject(files.value(kPreferences), PreferencesRole::kBounds));
    const QString localProfile = preferences.value(ProfileLayout::kPreferencesProfileKey).toString();
    // The same identity rules as inspectPackage, applied to the files as they are on disk.
    if (localProfile != source.journeyProfileID)
        refuse("Journey host profile mismatch");
    if (source.ownerID.isEmpty()
        && (localProfile != source.scopeProfileID || preferences.value(ProfileLayout::kPreferencesPetKey).toString() != source.petID))
        refuse("Guest source identity mismatch");
    return files;
}

std::unique_ptr<CoreBackupPackage> createCoreBackup(const CoreBackupSource &given, QString *error,
                                                    ProfileWriterLock *hostLock, ProfileWriterLock *scopeLock)
{
    if (error)
        error->clear();
    try {
        // A copy, because the journey root and journey profile id are filled in below.
        CoreBackupSource source = given;
        requireSourceRoots(source);
        SourceLocks held;
        // Locks are taken before any file is read and held until the call returns.
        lockSources(source, hostLock, scopeLock, held);
        if (source.journeyRoot.isEmpty())
            source.journeyRoot = source.hostRoot;
        // Only the host lock guards the journey files, so a separate journey root is refused.
        if (source.journeyRoot != source.hostRoot)
            refuse("Journey root must use host profile lock");
        // Archived preferences are taken only from a restored account scope whose inspection
        // reports installed, not quarantined, and the same owner, pet and profile.
        if (source.archivedPreferences) {
            if (source.ownerID.isEmpty())
                refuse("Archived preferences require account scope");
            QString inspectionError;
            const QJsonObject scope = inspectRestoredScope(source.hostRoot, &inspectionError, source.dataRoot);
            if (!inspectionError.isEmpty() || scope.value(u"state").toString() != u"installed"
                || scope.value(u"accountScope") != QJsonValue(true) || scope.value(u"quarantined") != QJsonValue(false)
                || scope.value(u"owner").toString() != source.ownerID || scope.value(u"pet").toString() != source.petID
                || scope.value(u"profile").toString() != source.scopeProfileID)
                refuse("Archived source must be a verified restored account scope");
        }
        // The preferences are read once here to learn the local profile, which fills an empty
        // journeyProfileID and must equal a given one.
        const QJsonObject preferences = validatePreferencesRole(parseStrictJsonObject(
            readFileBounded(source.hostRoot + u'/' + rolePath(source).value(kPreferences), roleSizeLimit(kPreferences),
                            source.dataRoot),
            PreferencesRole::kBounds));
        const QString localProfile = preferences.value(ProfileLayout::kPreferencesProfileKey).toString();
        if (source.journeyProfileID.isEmpty())
            source.journeyProfileID = localProfile;
        if (source.journeyProfileID != localProfile)
            refuse("Journey profile must match host profile");

        auto package = std::make_unique<CoreBackupPackage>();
        package->source = source;
        package->sourceFiles = snapshotSourceRoots(source);

        QJsonObject entries;
        QJsonArray missing;
        for (const QString &role : CoreBackup::roles()) {
            if (!package->sourceFiles.contains(role)) {
                missing.append(role);
                continue;
            }
            const QByteArray read = package->sourceFiles.value(role);
            // Each present role is validated into the bytes the package carries; originalBytes
            // records whether they equal what was read, and sourceSha256 hashes the file as read.
            const QByteArray packaged = validateRole(role, read, source);
            package->files.insert(role, packaged);
            entries.insert(role, QJsonObject{{QStringLiteral("sourceSha256"), sha256Hex(read)},
                                             {QStringLiteral("sha256"), sha256Hex(packaged)},
                                             {QStringLiteral("bytes"), packaged.size()},
                                             {QStringLiteral("encoding"), QStringLiteral("base64")},
                                             {QStringLiteral("originalBytes"), packaged == read},
                                             {QStringLiteral("data"), QString::fromLatin1(packaged.toBase64())}});
        }
        const QJsonObject top{{QStringLiteral("format"), QStringLiteral("pet-mipo.local-core-backup")},
                              {QStringLiteral("version"), 1},
                              {QStringLiteral("scopeProfileID"), source.scopeProfileID},
                              {QStringLiteral("journeyProfileID"), source.journeyProfileID},
                              {QStringLiteral("ownerID"), source.ownerID},
                              {QStringLiteral("petID"), source.petID},
                              {QStringLiteral("entries"), entries},
                              {QStringLiteral("missing"), missing}};
        package->bytes = QJsonDocument(top).toJson(QJsonDocument::Indented);
        // The limit applies to the serialized package, base64 and indentation included.
        if (package->bytes.size() > CoreBackup::kPackageLimit)
            refuse("Backup exceeds 32 MiB");
        fillSummary(*package, top, fileMapHashes(package->files));
        // A second snapshot after the build refuses a package whose source files changed while it
        // was made.
        if (snapshotSourceRoots(source) != package->sourceFiles)
            refuse("Source changed during preview");
        return package;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return nullptr;
    }
}

bool CoreBackupPackage::writePackage(const QString &destination, const QString &expectedDigest, QString *error,
                                     ProfileWriterLock *hostLock, ProfileWriterLock *scopeLock) const
{
    if (error)
        error->clear();
    try {
        // Only a package this program built, with no packagePath, can be written, and only when
        // the caller's digest matches these bytes.
        if (!packagePath.isEmpty() || digest() != expectedDigest)
            refuse("Invalid/stale snapshot confirmation");
        checkCleanAbsolutePath(destination);
        // The test adds '/', so with a host root /d/a the destination /d/a2/x is allowed while
        // /d/a/x is refused.
        if (destination.startsWith(source.hostRoot + u'/') || destination.startsWith(source.scopeRoot + u'/'))
            refuse("Package must be outside source roots");
        requireSourceRoots(source);
        SourceLocks held;
        lockSources(source, hostLock, scopeLock, held);
        // The role files must still match the preview, read under the same locks that guard the
        // write.
        if (snapshotSourceRoots(source) != sourceFiles)
            refuse("Source changed after preview");
        // The folder is the user's, and only a name of the program's own says that a file there is one
        // it made: where the file system cannot keep the save file unnamed (vfat, exfat) it is
        // ".mipo-write-XXXXXX" whatever the package is called, so the next export into this folder
        // removes what a cut-off one left, under any name (never one held by a live writer or another
        // user's). The names earlier versions gave it for this package go too.
        const QString folder = QFileInfo(destination).absolutePath();
        StateFile::removeNewFileLeftovers(destination);
        StateFile::removeLeftovers(folder, kExportSavePrefix);
        writeNewFileAtomically(destination, bytes, QString(), kExportSavePrefix);
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}
