/*
 * Finds the companion files beside a picture by trying the suffix of each registered format, and
 * dispatches to that format to read or update them. keepCompanionsCurrent() collects new bytes and
 * warnings without writing anything itself: a first pass updates what it can, and files with
 * another tile size wait for a single question before a second pass. Errors of type UserError
 * become warnings, so one file's trouble does not stop the others.
 */
#include "companionformat.h"

#include "besidefiles.h"

#include <QFileInfo>

namespace document {

// Each defined in its format's unit.
const CompanionFormat &tiledXmlFormat();
const CompanionFormat &tiledJsonFormat();
const CompanionFormat &godotFormat();

const QList<const CompanionFormat *> &companionFormats()
{
    // The order matters: tileSizeBeside() takes the first match, and updates and their warnings
    // follow it. The list holds bare pointers, so the formats must live as long as it does.
    static const QList<const CompanionFormat *> formats{&tiledXmlFormat(), &tiledJsonFormat(), &godotFormat()};
    return formats;
}

const CompanionFormat *companionFormatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    for (const CompanionFormat *format : companionFormats())
        if (suffix.compare(format->suffix(), Qt::CaseInsensitive) == 0)
            return format;
    return nullptr;
}

bool companionsHoldOwnShapes(const QString &picturePath)
{
    if (picturePath.isEmpty())
        return false;
    for (const CompanionFormat *format : companionFormats()) {
        const QString path = besidePicture(picturePath, format->suffix());
        if (QFileInfo(path).isFile() && format->holdsOwnPart(path, OwnedPart::Shapes))
            return true;
    }
    return false;
}

ShowsPixels showsPixelsOf(const QImage &picture)
{
    // Holds the picture by reference, so the image must outlive the returned function.
    return [&picture](const QRect &area) {
        const QRect inside = area & picture.rect();
        if (inside.isEmpty())
            return false;
        if (!picture.hasAlphaChannel())
            return true;
        // These two formats store QRgb values with alpha in the same place, so rows can be read
        // directly; any other format goes through pixel(), which converts.
        const bool direct = picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (qAlpha(direct ? row[x] : picture.pixel(x, y)) > 0)
                    return true;
        }
        return false;
    };
}

std::optional<CompanionTileSize> tileSizeBeside(const QString &picturePath)
{
    for (const CompanionFormat *format : companionFormats()) {
        const QString path = besidePicture(picturePath, format->suffix());
        if (const std::optional<TilesetDescription> description = format->read(path, picturePath))
            return CompanionTileSize{description->tileSize, path, description->margin, description->spacing};
    }
    return std::nullopt;
}

namespace {

void take(KeptCurrent &kept, const QString &path, const CompanionBytes &bytes)
{
    kept.warnings += bytes.warnings;
    // Null means unchanged, which is not the same as empty: empty bytes that are not null would
    // still be recorded as a change.
    if (!bytes.bytes.isNull())
        kept.changes.push_back({path, bytes.bytes});
}

QString notKept(const QString &path, const QString &why)
{
    return QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(path), why);
}

} // namespace

const QByteArray *pendingBytes(const DescribedPicture &picture, const QString &path)
{
    // The result points into picture.pending, so it holds only while that list lives and is not
    // modified.
    for (const FileChange &change : picture.pending)
        if (change.path == path)
            return &change.bytes;
    return nullptr;
}

KeptCurrent keepCompanionsCurrent(const DescribedPicture &picture, const TilesetDescription &description,
                                  const std::function<bool(const QString &question)> &askTileSize)
{
    KeptCurrent kept;
    QList<std::pair<const CompanionFormat *, QString>> retiled; // files that give another tile size
    QString difference;
    for (const CompanionFormat *format : companionFormats()) {
        // exists() follows links and is false for a dangling one; the isSymLink() test keeps such
        // a name from being skipped.
        const QString path = besidePicture(picture.path, format->suffix());
        // A name that is there in any form (a FIFO, a device) is tried, so it is named in a warning.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        try {
            // OtherTileSize derives from UserError, so its handler must stand first; otherwise
            // these files would end as plain warnings and the question would never be asked.
            take(kept, path, format->updated(path, picture, description, false));
        } catch (const OtherTileSize &other) {
            if (retiled.isEmpty())
                difference = other.message();
            retiled.push_back({format, path});
        } catch (const UserError &error) {
            kept.warnings << notKept(path, error.message());
        }
    }
    if (retiled.isEmpty())
        return kept;
    // One question for the step, however many files it concerns.
    QStringList named;
    for (const auto &file : retiled)
        named << file.first->named();
    // Without an `askTileSize` the answer is no, and the files keep their tile size.
    const bool retile = askTileSize
                        && askTileSize(QStringLiteral("%1 Soll %2 auf %3 Pixel umgestellt werden?")
                                           .arg(difference, named.join(QStringLiteral(" und ")))
                                           .arg(description.tileSize));
    DescribedPicture anew = picture;
    anew.since = PictureChange{}; // cut anew: every cell is new to it
    for (const auto &[format, path] : retiled) {
        try {
            // Thrown to reach the handler just below, so a refusal yields the same kind of warning
            // per file as a failed update.
            if (!retile)
                throw OtherTileSize(difference);
            take(kept, path, format->updated(path, anew, description, true));
        } catch (const UserError &error) {
            kept.warnings << notKept(path, error.message());
        }
    }
    return kept;
}

} // namespace document
