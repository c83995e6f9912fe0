/*
 * Writes and updates the Tiled description of a picture, XML or JSON, so that its sizes and counts
 * follow the picture. keepTiledTilesetsCurrent goes over the files beside the picture, calls
 * updateTiledTileset for each and turns failures into warnings. An update parses the file only to
 * check it, then edits the original text in place, so whatever else is stored there survives.
 * createTiledTileset builds a fresh text instead; both take their numbers from describe and end in
 * writeText.
 */
#include "tiledtileset.h"

#include "picture.h"
#include "usererror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace picture {

namespace {

constexpr qint64 maxTiledFileBytes = 64 << 20;

// The suffix alone decides, in upper or lower case, so SET.TSJ is JSON; whatever is neither tsj
// nor json is treated as XML.
bool isJson(const QString &tiledPath)
{
    return QFileInfo(tiledPath).suffix().compare(QLatin1String("tsj"), Qt::CaseInsensitive) == 0
        || QFileInfo(tiledPath).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
}

// What the Tiled file says, and where: the text, and the picture it names.
struct TiledFile
{
    QString text;
    QString imageSource;
    // Stays 0 when the file gives no usable number, which updateTiledTileset then sees as a
    // different tile size.
    int tileWidth = 0;
    int tileHeight = 0;
};

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead(path, file.errorString());
    // Asked before readAll, so an oversized file is turned down without being loaded into memory.
    if (file.size() > maxTiledFileBytes)
        throw cannotRead(path, QStringLiteral("Die Datei ist größer als %1 MiB.").arg(maxTiledFileBytes >> 20));
    return QString::fromUtf8(file.readAll());
}

TiledFile readXml(const QString &path)
{
    TiledFile tiled{readText(path), {}, 0, 0};
    QXmlStreamReader xml(tiled.text);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("tileset"))
        throw cannotRead(path, QStringLiteral("Das ist kein Tiled-Tileset."));
    tiled.tileWidth = xml.attributes().value(QLatin1String("tilewidth")).toInt();
    tiled.tileHeight = xml.attributes().value(QLatin1String("tileheight")).toInt();
    // Looks at direct children only. Skipping the rest of each other element keeps an image inside
    // a tile element from being taken for the picture of the whole tileset.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("image")) {
            tiled.imageSource = xml.attributes().value(QLatin1String("source")).toString();
            break;
        }
        xml.skipCurrentElement();
    }
    // The loop stops in the same way at the end of the children and at broken XML, so only this
    // check tells them apart.
    if (xml.hasError())
        throw cannotRead(path, xml.errorString());
    return tiled;
}

TiledFile readJson(const QString &path)
{
    TiledFile tiled{readText(path), {}, 0, 0};
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(tiled.text.toUtf8(), &error);
    // False for text that does not parse and also for a valid array; the second case has no parse
    // error to show, so it gets its own message.
    if (!json.isObject())
        throw cannotRead(path, error.error != QJsonParseError::NoError ? error.errorString()
                                                                       : QStringLiteral("Das ist kein Tiled-Tileset."));
    const QJsonObject tileset = json.object();
    tiled.imageSource = tileset.value(QLatin1String("image")).toString();
    tiled.tileWidth = tileset.value(QLatin1String("tilewidth")).toInt();
    tiled.tileHeight = tileset.value(QLatin1String("tileheight")).toInt();
    return tiled;
}

TiledFile readTiled(const QString &path)
{
    return isJson(path) ? readJson(path) : readXml(path);
}

// The picture as the Tiled file names it: relative to the Tiled file's folder.
QString sourceFor(const QString &tiledPath, const QString &picturePath)
{
    return QFileInfo(tiledPath).absoluteDir().relativeFilePath(QFileInfo(picturePath).absoluteFilePath());
}

struct Description
{
    int width, height, tileSize, columns, tileCount;
};

Description describe(QSize picture, int tileSize)
{
    // Whole tiles only, as the divisions round down: 400 by 200 pixels at 48 give 8 columns, 4
    // rows and a tileCount of 32. tileSize must not be 0.
    const int columns = picture.width() / tileSize;
    return {picture.width(), picture.height(), tileSize, columns, columns * (picture.height() / tileSize)};
}

// Sets the attribute `name` of the start tag `tag` to `value`, keeping every other byte;
// adds it at the end of the tag when it is missing.
QString withAttribute(QString tag, const QString &name, qint64 value)
{
    // The blank required in front keeps width from matching inside tilewidth, and the value must
    // close with the same kind of quote that opened it.
    const QRegularExpression attribute(QStringLiteral("(\\s%1\\s*=\\s*)([\"'])[^\"']*\\2").arg(name));
    const QRegularExpressionMatch match = attribute.match(tag);
    const QString quotedValue = QStringLiteral("\"%1\"").arg(value);
    // Replaces from the opening quote on and leaves name and spacing alone: width='96' becomes
    // width="144".
    if (match.hasMatch())
        return tag.replace(match.capturedStart(2), match.capturedEnd(0) - match.capturedStart(2), quotedValue);
    const qsizetype end = tag.endsWith(QLatin1String("/>")) ? tag.size() - 2 : tag.size() - 1;
    return tag.insert(end, QStringLiteral(" %1=%2").arg(name, quotedValue));
}

QString updatedXml(QString text, const Description &d, bool tileSize, const QString &path)
{
    static const QRegularExpression tilesetTag(QStringLiteral("<tileset\\b[^>]*>"));
    static const QRegularExpression imageTag(QStringLiteral("<image\\b[^>]*>"));
    const QRegularExpressionMatch tileset = tilesetTag.match(text);
    // The search starts behind the tileset tag, so the image tag that gets used lies later in the
    // text, which the order of the replacements relies on.
    const QRegularExpressionMatch image = imageTag.match(text, tileset.hasMatch() ? tileset.capturedEnd() : 0);
    if (!tileset.hasMatch() || !image.hasMatch())
        throw cannotRead(path, QStringLiteral("Das ist kein Tiled-Tileset aus einem Bild."));
    QString imageText = withAttribute(image.captured(), QStringLiteral("width"), d.width);
    imageText = withAttribute(imageText, QStringLiteral("height"), d.height);
    // Putting the tileset tag in first could change its length and leave image.capturedStart()
    // pointing at the wrong place.
    text.replace(image.capturedStart(), image.capturedLength(), imageText); // later in the text first
    QString tilesetText = tileset.captured();
    if (tileSize) {
        tilesetText = withAttribute(tilesetText, QStringLiteral("tilewidth"), d.tileSize);
        tilesetText = withAttribute(tilesetText, QStringLiteral("tileheight"), d.tileSize);
    }
    tilesetText = withAttribute(tilesetText, QStringLiteral("tilecount"), d.tileCount);
    tilesetText = withAttribute(tilesetText, QStringLiteral("columns"), d.columns);
    return text.replace(tileset.capturedStart(), tileset.capturedLength(), tilesetText);
}

// The top-level number fields of a JSON tileset, each set in place; in a tileset of one
// picture no nested object has such a key.
QString updatedJson(QString text, const Description &d, bool tileSize)
{
    QList<std::pair<QString, qint64>> fields{{QStringLiteral("imagewidth"), d.width},
                                             {QStringLiteral("imageheight"), d.height},
                                             {QStringLiteral("columns"), d.columns},
                                             {QStringLiteral("tilecount"), d.tileCount}};
    if (tileSize)
        fields << std::pair(QStringLiteral("tilewidth"), qint64(d.tileSize))
               << std::pair(QStringLiteral("tileheight"), qint64(d.tileSize));
    for (const auto &[key, value] : fields) {
        const QRegularExpression field(QStringLiteral("(\"%1\"\\s*:\\s*)-?\\d+").arg(key));
        const QRegularExpressionMatch match = field.match(text);
        // A missing key is put right behind the first brace with a comma after it: {"name": "a"}
        // becomes {"columns": 8, "name": "a"}. That needs an object with at least one member,
        // which holds because updateTiledTileset has found an image entry by then.
        if (match.hasMatch())
            text.replace(match.capturedStart(), match.capturedLength(), match.captured(1) + QString::number(value));
        else
            text.insert(text.indexOf(QLatin1Char('{')) + 1, QStringLiteral("\"%1\": %2, ").arg(key).arg(value));
    }
    return text;
}

QStringList writeText(const QString &path, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The callback reports success only when the device took every byte.
    return writeSafely(path, [&](QIODevice &device, QString &) { return device.write(bytes) == bytes.size(); });
}

} // namespace

// Swaps the last suffix and keeps the folder as typed: art/set.v2.png with tsx gives
// art/set.v2.tsx, and set.png without a folder gives set.tsx.
QString besidePicture(const QString &picturePath, const QString &suffix)
{
    // Named as the picture is, so messages name it as the user wrote it.
    const QString name = QFileInfo(picturePath).completeBaseName() + QLatin1Char('.') + suffix;
    const qsizetype slash = picturePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : picturePath.left(slash + 1) + name;
}

QStringList tiledTilesetsBeside(const QString &picturePath)
{
    return {besidePicture(picturePath, QStringLiteral("tsx")), besidePicture(picturePath, QStringLiteral("tsj"))};
}

QStringList createTiledTileset(const QString &tiledPath, const QString &picturePath, QSize pictureSize,
                               int tileSize)
{
    const Description d = describe(pictureSize, tileSize);
    const QString source = sourceFor(tiledPath, picturePath);
    const QString name = QFileInfo(picturePath).completeBaseName();
    QString text;
    if (isJson(tiledPath)) {
        const QJsonObject tileset{{QStringLiteral("type"), QStringLiteral("tileset")},
                                  {QStringLiteral("version"), QStringLiteral("1.8")},
                                  {QStringLiteral("name"), name},
                                  {QStringLiteral("tilewidth"), d.tileSize},
                                  {QStringLiteral("tileheight"), d.tileSize},
                                  {QStringLiteral("tilecount"), d.tileCount},
                                  {QStringLiteral("columns"), d.columns},
                                  {QStringLiteral("margin"), 0},
                                  {QStringLiteral("spacing"), 0},
                                  {QStringLiteral("image"), source},
                                  {QStringLiteral("imagewidth"), d.width},
                                  {QStringLiteral("imageheight"), d.height}};
        text = QString::fromUtf8(QJsonDocument(tileset).toJson());
    } else {
        // Name and path go into quoted attributes, where a quote or an ampersand would break the
        // XML; on the JSON side QJsonDocument does the escaping.
        auto escaped = [](const QString &value) { return value.toHtmlEscaped(); };
        text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<tileset version=\"1.8\" name=\"%1\" tilewidth=\"%2\" tileheight=\"%2\" spacing=\"0\" "
                              "margin=\"0\" tilecount=\"%3\" columns=\"%4\">\n"
                              " <image source=\"%5\" width=\"%6\" height=\"%7\"/>\n"
                              "</tileset>\n")
                   .arg(escaped(name))
                   .arg(d.tileSize)
                   .arg(d.tileCount)
                   .arg(d.columns)
                   .arg(escaped(source))
                   .arg(d.width)
                   .arg(d.height);
    }
    return writeText(tiledPath, text);
}

// Checks first and writes last: the file must name this picture, then agree on the tile size or be
// allowed to change. A refusal is thrown before anything is written.
QStringList updateTiledTileset(const QString &tiledPath, const QString &picturePath, QSize pictureSize, int tileSize,
                               bool changeTileSize)
{
    const TiledFile tiled = readTiled(tiledPath);
    // The source is relative to the Tiled file's folder, so it is resolved from there; canonical
    // paths then let links and .. compare as the same file.
    const QString named = QFileInfo(tiledPath).absoluteDir().absoluteFilePath(tiled.imageSource);
    if (tiled.imageSource.isEmpty()
        || QFileInfo(named).canonicalFilePath() != QFileInfo(picturePath).canonicalFilePath())
        throw UserError(QStringLiteral("%1 beschreibt ein anderes Bild (%2).")
                            .arg(quoted(tiledPath), quoted(tiled.imageSource)));
    const bool otherTileSize = tiled.tileWidth != tileSize || tiled.tileHeight != tileSize;
    if (otherTileSize && !changeTileSize)
        throw OtherTileSize(QStringLiteral("%1 beschreibt Kacheln von %2 × %3 Pixeln, nicht von %4.")
                            .arg(quoted(tiledPath))
                            .arg(tiled.tileWidth)
                            .arg(tiled.tileHeight)
                            .arg(tileSize));
    const Description d = describe(pictureSize, tileSize);
    const QString text = isJson(tiledPath) ? updatedJson(tiled.text, d, otherTileSize)
                                           : updatedXml(tiled.text, d, otherTileSize, tiledPath);
    // A file that is already up to date is not written at all, so repeated calls leave it alone.
    if (text == tiled.text)
        return {};
    return writeText(tiledPath, text);
}

QStringList keepTiledTilesetsCurrent(const QString &picturePath, QSize pictureSize, int tileSize,
                                     const std::function<bool(const QString &question)> &askTileSize)
{
    QStringList warnings;
    for (const QString &tiled : tiledTilesetsBeside(picturePath)) {
        if (!QFileInfo::exists(tiled))
            continue;
        try {
            // Two levels are needed because an exception from the second update, thrown inside the
            // inner handler, can only be caught by an enclosing try.
            try {
                warnings += updateTiledTileset(tiled, picturePath, pictureSize, tileSize, false);
            } catch (const OtherTileSize &difference) {
                const QString question = QStringLiteral("%1 Soll die Tiled-Datei auf %2 Pixel umgestellt werden?")
                                             .arg(difference.message())
                                             .arg(tileSize);
                // Without a callback the answer counts as no, and the rethrow hands the mismatch
                // to the outer try.
                if (!askTileSize || !askTileSize(question))
                    throw;
                warnings += updateTiledTileset(tiled, picturePath, pictureSize, tileSize, true);
            }
        } catch (const UserError &error) {
            // One file's failure becomes a warning, and the loop goes on to the other file.
            warnings << QStringLiteral("%1 wurde nicht angepasst: %2").arg(quoted(tiled), error.message());
        }
    }
    return warnings;
}

} // namespace picture
