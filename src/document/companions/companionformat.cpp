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
    return [&picture](const QRect &area) {
        const QRect inside = area & picture.rect();
        if (inside.isEmpty())
            return false;
        if (!picture.hasAlphaChannel())
            return true;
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

// The file's new bytes, asking before it takes another tile size; null when it stays.
CompanionBytes keptCurrent(const CompanionFormat &format, const QString &path, const DescribedPicture &picture,
                           const TilesetDescription &description,
                           const std::function<bool(const QString &question)> &askTileSize)
{
    try {
        return format.updated(path, picture, description, false);
    } catch (const OtherTileSize &difference) {
        const QString question = QStringLiteral("%1 Soll %2 auf %3 Pixel umgestellt werden?")
                                     .arg(difference.message(), format.named())
                                     .arg(description.tileSize);
        if (!askTileSize || !askTileSize(question))
            throw;
        // Cut anew: every cell is new to it.
        DescribedPicture anew = picture;
        anew.since = PictureChange{};
        return format.updated(path, anew, description, true);
    }
}

} // namespace

QStringList keepCompanionsCurrent(const DescribedPicture &picture, const TilesetDescription &description,
                                  const std::function<bool(const QString &question)> &askTileSize)
{
    QStringList warnings;
    for (const CompanionFormat *format : companionFormats()) {
        const QString path = besidePicture(picture.path, format->suffix());
        // A name that is there in any form (a FIFO, a device) is tried, so it is named in a warning.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        try {
            const CompanionBytes kept = keptCurrent(*format, path, picture, description, askTileSize);
            warnings += kept.warnings;
            if (!kept.bytes.isNull())
                warnings += writeBytes(path, kept.bytes);
        } catch (const UserError &error) {
            warnings << QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(path), error.message());
        }
    }
    return warnings;
}

} // namespace document
