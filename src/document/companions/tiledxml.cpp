/*
 * Reads a .tsx with a streaming parser while noting where the tags to be edited lie in the decoded
 * text, and edits by splicing values into that text. readXml() fills a TiledFile with values,
 * offsets and tagsInOwnText, which tells whether the offsets can be relied on; updatedXml() and
 * carryTileData() refuse to edit without it. parseStartTag() serves both that check and the later
 * edit of a tag. Tile data for an export is written anew by tileDataOf(), its tile numbers
 * recounted over the export's columns, and put in place by withTileData().
 */
#include "tiledfile.h"

#include "engineexport.h"
#include "picture.h"
#include "tilegrid.h"
#include "usererror.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

// Tiled's XML form, NAME.tsx: read with the offsets of the tags it edits, so every other
// character stays; and the tile data carried into an export's .tsx.
namespace document {

using picture::readSmallFile;

namespace tiled {

namespace {

QString notATiledTileset()
{
    return QStringLiteral("Das ist kein Tiled-Tileset aus einem Bild.");
}

// The text in the encoding its declaration names (UTF-8 without one), when it goes back to
// exactly the same bytes: only then can an edit keep every other byte.
void decodeXml(TiledFile &tiled, const QString &path)
{
    // One token is enough: the XML declaration, if there is one, comes first, and the encoding it
    // names is known from then on.
    QXmlStreamReader declaration(tiled.bytes);
    declaration.readNext();
    tiled.encoding = declaration.documentEncoding().toLatin1();
    if (tiled.encoding.isEmpty())
        tiled.encoding = "UTF-8";
    // Keeps a byte order mark as the character U+FEFF in the text. Without the flag the decoder
    // would drop it, and a file that starts with one would fail the comparison below. From here on
    // offsets into the text count that character.
    constexpr auto keepBom = QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(tiled.encoding.constData(), keepBom);
    QStringEncoder encoder(tiled.encoding.constData(), keepBom);
    if (!decoder.isValid() || !encoder.isValid())
        throw cannotRead(path, QStringLiteral("Die Zeichenkodierung %1 wird nicht unterstützt.")
                                   .arg(QString::fromLatin1(tiled.encoding)));
    tiled.text = decoder(tiled.bytes);
    // Both tests are needed, as decoding replaces what it cannot read: a lone byte 0xE4 in a UTF-8
    // file is refused here and not written back as something else.
    if (decoder.hasError() || QByteArray(encoder(tiled.text)) != tiled.bytes)
        throw cannotRead(path, QStringLiteral("Die Datei ist nicht gültig in ihrer Zeichenkodierung %1.")
                                   .arg(QString::fromLatin1(tiled.encoding)));
}

bool isXmlSpace(QChar c)
{
    // Just the four characters XML counts as white space; QChar::isSpace() would also accept
    // others, such as a no-break space.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// A start tag as it stands in the file: its name, its attributes' names and where their
// values lie (inside the quotes), and where its "/>" or ">" begins.
struct StartTag
{
    // Offsets count from the tag's '<', not from the start of the file's text. valueEnd is the
    // closing quote itself, so the value's length is valueEnd - valueStart, 0 for an empty value.
    struct Attribute
    {
        QString name;
        qsizetype valueStart, valueEnd;
    };
    QString name;
    QList<Attribute> attributes;
    // Where new attributes go in: behind the last attribute and any blank after it.
    qsizetype close = 0;
};

// The start tag that `tag` is from its '<' to its '>', when it is exactly one.
std::optional<StartTag> parseStartTag(const QString &tag)
{
    // The end of the text counts as the end of a name, which stops the loops over names in a tag
    // that breaks off.
    auto isNameEnd = [&tag](qsizetype at) {
        return at >= tag.size() || isXmlSpace(tag[at]) || tag[at] == QLatin1Char('>') || tag[at] == QLatin1Char('/')
            || tag[at] == QLatin1Char('=');
    };
    auto skipSpace = [&tag](qsizetype at) {
        while (at < tag.size() && isXmlSpace(tag[at]))
            ++at;
        return at;
    };
    if (!tag.startsWith(QLatin1Char('<')))
        return std::nullopt;
    StartTag parsed;
    qsizetype at = 1;
    while (!isNameEnd(at))
        ++at;
    parsed.name = tag.mid(1, at - 1);
    // Each round takes one attribute or finishes at the tag's end. In <a b="1"> the name ends at
    // 2, "b" stands at 3, its value runs from 6 to 7, and the next round finds '>' at 8, which
    // becomes `close`.
    for (;;) {
        const qsizetype before = at;
        at = skipSpace(at);
        if (at >= tag.size())
            return std::nullopt;
        if (tag[at] == QLatin1Char('>') || tag[at] == QLatin1Char('/')) {
            parsed.close = at;
            const QStringView rest = QStringView(tag).mid(at);
            // Anything behind the closing bracket means that the piece was more than one tag, so
            // its offsets cannot be used.
            if (rest != QLatin1String(">") && rest != QLatin1String("/>"))
                return std::nullopt;
            return parsed;
        }
        if (at == before) // attributes stand apart
            return std::nullopt;
        const qsizetype nameStart = at;
        while (!isNameEnd(at))
            ++at;
        const QString name = tag.mid(nameStart, at - nameStart);
        at = skipSpace(at);
        if (name.isEmpty() || at >= tag.size() || tag[at] != QLatin1Char('='))
            return std::nullopt;
        at = skipSpace(at + 1);
        if (at >= tag.size() || (tag[at] != QLatin1Char('"') && tag[at] != QLatin1Char('\'')))
            return std::nullopt;
        // Looks for the same kind of quote that opened the value, so "it's" is not cut at the
        // apostrophe.
        const qsizetype valueEnd = tag.indexOf(tag[at], at + 1);
        if (valueEnd < 0)
            return std::nullopt;
        parsed.attributes.push_back({name, at + 1, valueEnd});
        at = valueEnd + 1;
    }
}

// Whether the text from `start` to `end` is the start tag the reader is at, in the file's own
// characters: an entity's replacement text is not, and offsets taken there mean nothing.
bool isTagInText(const QString &text, qsizetype start, qsizetype end, const QXmlStreamReader &xml)
{
    if (start < 0 || end > text.size() || start >= end)
        return false;
    const std::optional<StartTag> tag = parseStartTag(text.mid(start, end - start));
    // Values are left out of the comparison, since the reader hands them over resolved: "&amp;" in
    // the text is "&" there. An attribute supplied by a DTD default is among the reader's but not
    // in the text, so the counts differ and the tag is refused.
    const QXmlStreamAttributes attributes = xml.attributes();
    if (!tag || tag->name != xml.qualifiedName() || tag->attributes.size() != attributes.size())
        return false;
    for (qsizetype i = 0; i < attributes.size(); ++i)
        if (tag->attributes[i].name != attributes[i].qualifiedName())
            return false;
    return true;
}

// Whether the text from `start` to `end` is the end tag "</name>" in the file's own characters.
bool isEndTagInText(const QString &text, qsizetype start, qsizetype end, QStringView name)
{
    if (start < 0 || end > text.size() || start >= end || text.mid(start, 2) != QLatin1String("</"))
        return false;
    // The 3 takes off "</" and ">": "</tile>" is 7 characters long and leaves the 4 of "tile".
    // Trimming allows for "</tile >", which XML permits.
    const QString tag = text.mid(start + 2, end - start - 3).trimmed();
    return text[end - 1] == QLatin1Char('>') && tag == name;
}

bool isTileData(QStringView element)
{
    // Looks at the name alone; the callers check that the element is a direct child of the root.
    return element == QLatin1String("tile") || element == QLatin1String("wangsets");
}

} // namespace

TiledFile readXml(const QString &path, const QByteArray *bytes)
{
    TiledFile tiled;
    // Given bytes take the place of the file, which is then not read; `path` still serves for the
    // error messages.
    tiled.bytes = bytes ? *bytes : readSmallFile(path, maxTiledFileBytes);
    decodeXml(tiled, path);
    // The reader gets the text without the mark, so its offsets are one short of those in
    // tiled.text; `bom` is added back to each.
    const qsizetype bom = tiled.text.startsWith(QChar(0xfeff)) ? 1 : 0;
    // Read whole, comments and all, so only the real root element and its own picture count.
    QXmlStreamReader xml(tiled.text.mid(bom));
    // 1 for the root, 2 for its children. It goes up before a start tag is handled and down after
    // an end tag is, so both see the same depth for one element.
    int depth = 0;
    qsizetype dataStart = -1, dataStartEnd = -1; // the <tile> or <wangsets> being read
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // The reader stands just behind the token, so for a tag this is the offset past its '>'.
        const qsizetype end = xml.characterOffset() + bom;
        if (token == QXmlStreamReader::EndElement) {
            const qsizetype start = tiled.text.lastIndexOf(QLatin1String("</"), end - 1);
            if (depth == 2 && dataStart >= 0) {
                // A self-closed element ends where it starts.
                if (end != dataStartEnd && !isEndTagInText(tiled.text, start, end, xml.qualifiedName()))
                    tiled.tagsInOwnText = false;
                // Added in the order of the text and without overlap, as only children of the root
                // are taken; withTileData() depends on both.
                tiled.tileData.push_back({dataStart, end});
                dataStart = -1;
            } else if (depth == 1 && end != tiled.tilesetEnd) {
                // Not reached for a self-closed <tileset/>, whose end lies where its start tag
                // ends. There is no place to insert before in such a root, and carryTileData()
                // tests for that.
                tiled.tilesetClose = start;
                tiled.tagsInOwnText = tiled.tagsInOwnText && isEndTagInText(tiled.text, start, end, xml.qualifiedName());
            }
            --depth;
        }
        // A declared entity is enough, whether the file uses it or not.
        if (token == QXmlStreamReader::DTD && !xml.entityDeclarations().isEmpty())
            tiled.tagsInOwnText = false; // offsets after an expanded entity are not the file's
        if (token != QXmlStreamReader::StartElement)
            continue;
        // An element is counted before the checks below, so the root is seen at depth 1.
        ++depth;
        // A '<' cannot stand inside an attribute value, so the last one begins the tag.
        const qsizetype start = tiled.text.lastIndexOf(QLatin1Char('<'), end - 1);
        const QXmlStreamAttributes attributes = xml.attributes();
        if (depth == 1) {
            if (xml.name() != QLatin1String("tileset"))
                throw cannotRead(path, notATiledTileset());
            // A missing or malformed number reads as 0; nothing is thrown for it here.
            tiled.tileWidth = attributes.value(QLatin1String("tilewidth")).toInt();
            tiled.tileHeight = attributes.value(QLatin1String("tileheight")).toInt();
            tiled.margin = attributes.value(QLatin1String("margin")).toInt();
            tiled.spacing = attributes.value(QLatin1String("spacing")).toInt();
            tiled.tilesetStart = start;
            tiled.tilesetEnd = end;
            tiled.tagsInOwnText = tiled.tagsInOwnText && isTagInText(tiled.text, start, end, xml);
        } else if (depth == 2 && xml.name() == QLatin1String("image") && tiled.imageStart < 0) {
            // Only the root's first image counts. The picture of a single tile stands inside its
            // <tile>, at depth 3, and is passed over.
            tiled.imageSource = attributes.value(QLatin1String("source")).toString();
            tiled.imageWidth = attributes.value(QLatin1String("width")).toInt();
            tiled.imageHeight = attributes.value(QLatin1String("height")).toInt();
            tiled.imageStart = start;
            tiled.imageEnd = end;
            tiled.tagsInOwnText = tiled.tagsInOwnText && isTagInText(tiled.text, start, end, xml);
        } else if (depth == 2 && isTileData(xml.name())) {
            dataStart = start;
            dataStartEnd = end;
            tiled.tagsInOwnText = tiled.tagsInOwnText && isTagInText(tiled.text, start, end, xml);
        }
    }
    // Checked after the loop, which also ends on an error: a file that breaks off behind a good
    // root and image is refused as a whole, not used in part.
    if (xml.hasError())
        throw cannotRead(path, xml.errorString());
    return tiled;
}

namespace {

// The start tag `tag` (one isTagInText() accepted) with the attributes in `values` set, every
// other character kept; a missing one is added at the end of the tag.
QString withAttributes(QString tag, const Values &values)
{
    const std::optional<StartTag> parsed = parseStartTag(tag);
    if (!parsed)
        return tag; // not one: readXml() lets no such tag through
    // Gathers the missing attributes in the order of `values`, each with a blank in front, so that
    // the tag still parses as attributes standing apart.
    QString added;
    QList<std::pair<StartTag::Attribute, QString>> replaced;
    for (const auto &value : values) {
        const QString &name = value.first;
        const auto found = std::find_if(parsed->attributes.begin(), parsed->attributes.end(),
                                        [&name](const StartTag::Attribute &a) { return a.name == name; });
        if (found == parsed->attributes.end())
            added += QStringLiteral(" %1=\"%2\"").arg(name).arg(value.second);
        else
            replaced.push_back({*found, QString::number(value.second)});
    }
    // Goes in first, because it lies behind all values and so moves none of their offsets. The
    // replacements then run from the last to the first for the same reason: in <a b="1" c="2">,
    // turning 1 into 10 first would shift the value of c by one.
    tag.insert(parsed->close, added);
    std::sort(replaced.begin(), replaced.end(),
              [](const auto &a, const auto &b) { return a.first.valueStart > b.first.valueStart; });
    for (const auto &[attribute, value] : replaced)
        tag.replace(attribute.valueStart, attribute.valueEnd - attribute.valueStart, value);
    return tag;
}

} // namespace

QByteArray updatedXml(const TiledFile &tiled, const Description &d, bool tileSize, const QString &path)
{
    // Both tags must have been found, as the edits below use their offsets without further checks.
    if (tiled.tilesetStart < 0 || tiled.imageStart < 0)
        throw cannotRead(path, notATiledTileset());
    if (!tiled.tagsInOwnText)
        throw UserError(QStringLiteral("%1 bezieht Teile aus DTD-Entitäten; solch eine Datei bleibt, wie sie ist.")
                            .arg(quoted(path)));
    QString text = tiled.text;
    // Offsets belong to tiled.text, while `text` changes with every edit, so a call is right only
    // as long as nothing before `start` has changed its length.
    auto edit = [&text](qsizetype start, qsizetype end, const Values &values) {
        text.replace(start, end - start, withAttributes(text.mid(start, end - start), values));
    };
    // The picture's tag comes later in the text: edited first, the root's offsets stay.
    edit(tiled.imageStart, tiled.imageEnd, {{QStringLiteral("width"), d.width}, {QStringLiteral("height"), d.height}});
    Values root;
    // The tile size is touched only on request; the count and the columns are set on every update,
    // since they follow from the picture's size.
    if (tileSize)
        root << std::pair(QStringLiteral("tilewidth"), qint64(d.tileSize))
             << std::pair(QStringLiteral("tileheight"), qint64(d.tileSize));
    root << std::pair(QStringLiteral("tilecount"), qint64(d.tileCount))
         << std::pair(QStringLiteral("columns"), qint64(d.columns));
    if (d.gaps)
        root << std::pair(QStringLiteral("margin"), qint64(d.margin)) << std::pair(QStringLiteral("spacing"), qint64(d.spacing));
    edit(tiled.tilesetStart, tiled.tilesetEnd, root);
    // These come last because they may change the length of the text anywhere; they are given no
    // offsets from readXml(), which would no longer fit.
    text = withWangSets(withOwnedParts(text, d), d);
    // Back into the encoding the file came in. A byte order mark is still the first character of
    // the text and is written with it.
    return QStringEncoder(tiled.encoding.constData(), QStringConverter::Flag::ConvertInitialBom)(text);
}


QByteArray createdXml(const QString &name, const QString &source, const Description &d)
{
    // Escapes the double quote too, which the values need as they stand inside quoted attributes.
    auto escaped = [](const QString &value) { return value.toHtmlEscaped(); };
    // Each arg() fills the lowest number still open, so the chain below must follow the numbers
    // and not their places in the text: spacing and margin come last as %8 and %9, though they
    // stand before %3. %2 fills both the width and the height of a tile.
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<tileset version=\"1.8\" name=\"%1\" tilewidth=\"%2\" tileheight=\"%2\" spacing=\"%8\" "
                          "margin=\"%9\" tilecount=\"%3\" columns=\"%4\">\n"
                          " <image source=\"%5\" width=\"%6\" height=\"%7\"/>\n"
                          "</tileset>\n")
        .arg(escaped(name))
        .arg(d.tileSize)
        .arg(d.tileCount)
        .arg(d.columns)
        .arg(escaped(source))
        .arg(d.width)
        .arg(d.height)
        .arg(d.spacing)
        .arg(d.margin);
    // Runs the same two steps as an update, so owned parts and Wang sets are made in one way for
    // new and existing files. UTF-8 matches the declaration written above.
    return withWangSets(withOwnedParts(text, d), d).toUtf8();
}

namespace {

// Supplies just what sets the XML form apart on the command line and by suffix; the work is
// inherited from TiledFormat.
class XmlFormat : public TiledFormat
{
public:
    QString suffix() const override { return QStringLiteral("tsx"); }
    QString option() const override { return QStringLiteral("tiled"); }
    QString optionHelp() const override
    {
        return QStringLiteral("Ein Tiled-Tileset NAME.tsx neben TILESET anlegen, oder ein bestehendes "
                              "auf die Kachelgröße umstellen.");
    }
};

} // namespace

} // namespace tiled

using namespace tiled;

const CompanionFormat &tiledXmlFormat()
{
    // Made on the first call and kept until the program ends, so the reference stays valid for
    // callers that hold on to it.
    static const XmlFormat format;
    return format;
}

namespace {

// Gives the tile an element names (a tile's, an animation frame's, a Wang tile's, a Wang set's
// or colour's picture) its number through `renumber`; false when the element is to go, as
// it names a tile there is none of.
bool renumbered(QStringView element, QXmlStreamAttributes &attributes, const std::function<int(int)> &renumber)
{
    // `needsTheTile` separates elements that make no sense without their tile, which are dropped,
    // from sets and colours that merely show one as their picture, which stay and get -1, Tiled's
    // value for no picture.
    static const struct
    {
        QLatin1String element, attribute;
        bool needsTheTile;
    } references[] = {{QLatin1String("tile"), QLatin1String("id"), true},
                      {QLatin1String("frame"), QLatin1String("tileid"), true},
                      {QLatin1String("wangtile"), QLatin1String("tileid"), true},
                      {QLatin1String("wangset"), QLatin1String("tile"), false},
                      {QLatin1String("wangcolor"), QLatin1String("tile"), false}};
    for (const auto &reference : references) {
        if (element != reference.element)
            continue;
        // By reference, so the new number lands in the caller's attributes.
        for (QXmlStreamAttribute &attribute : attributes) {
            if (attribute.qualifiedName() != reference.attribute)
                continue;
            bool isNumber = false;
            const int from = attribute.value().toInt(&isNumber);
            // Text that is no number, and a negative one, end as -1 without a call, so `renumber`
            // gets numbers from 0 up only. A set that already has tile="-1" keeps it.
            const int to = isNumber && from >= 0 ? renumber(from) : -1;
            if (to < 0 && reference.needsTheTile)
                return false;
            attribute = QXmlStreamAttribute(attribute.qualifiedName().toString(), QString::number(to));
        }
    }
    // Reached as well by elements the table does not list and by those without the attribute; both
    // are copied as they are.
    return true;
}

// The root's <tile> elements and <wangsets> of a Tiled tileset's text, written anew, each on
// a line of its own, with every tile number through `renumber` (see renumbered()).
QString tileDataOf(const QString &text, const std::function<int(int)> &renumber)
{
    QString out;
    QXmlStreamReader xml(text);
    QXmlStreamWriter writer(&out);
    int depth = 0;
    // True from the start tag of a wanted child of the root to its end tag, so everything nested
    // in it is copied along.
    bool copying = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            copying = copying || (depth == 2 && isTileData(xml.name()));
            if (!copying)
                continue;
            QXmlStreamAttributes attributes = xml.attributes();
            if (!renumbered(xml.name(), attributes, renumber)) {
                // Reads on past the matching end tag, which the loop therefore never sees; the
                // depth has to be taken back here. For a <tile> it falls from 2 to 1 and copying
                // stops, for a <frame> in an animation from 4 to 3 and the rest of the tile is
                // still copied.
                xml.skipCurrentElement();
                copying = --depth > 1;
                continue;
            }
            // Only the outer elements get a line break here; inside them the blanks of the source
            // are copied as text.
            if (depth == 2)
                writer.writeCharacters(QStringLiteral("\n "));
            writer.writeStartElement(xml.qualifiedName().toString());
            writer.writeAttributes(attributes);
        } else if (token == QXmlStreamReader::EndElement) {
            if (copying)
                writer.writeEndElement();
            // Depth 1 means that the wanted child has just been closed. What stands between the
            // root's children, such as blanks and comments, is not copied.
            copying = --depth > 1 && copying;
        } else if (!copying) {
            continue;
        } else if (token == QXmlStreamReader::Characters) {
            // Kept as CDATA, since writing it as plain text would escape its characters and change
            // how the data is spelled.
            if (xml.isCDATA())
                writer.writeCDATA(xml.text().toString());
            else
                writer.writeCharacters(xml.text().toString());
        } else if (token == QXmlStreamReader::Comment) {
            writer.writeComment(xml.text().toString());
        } else if (token == QXmlStreamReader::EntityReference) {
            writer.writeEntityReference(xml.name().toString());
        } else if (token == QXmlStreamReader::ProcessingInstruction) {
            writer.writeProcessingInstruction(xml.processingInstructionTarget().toString(),
                                              xml.processingInstructionData().toString());
        }
    }
    return out;
}

// The text of `target` with its root's <tile> elements and <wangsets> (and the blank before
// each) taken out and `tileData` put in before "</tileset>".
QString withTileData(const TiledFile &target, const QString &tileData)
{
    const QString &text = target.text;
    // Moves back over blanks to the end of what stands before them, so taking an element out
    // leaves no empty line.
    auto blankBefore = [&text](qsizetype at) {
        while (at > 0 && isXmlSpace(text[at - 1]))
            --at;
        return at;
    };
    QString out;
    qsizetype from = 0;
    // Copies the stretches between the elements taken out; `from` moves on to the end of each,
    // which works only with spans in ascending order.
    for (const auto &[start, end] : target.tileData) {
        out += QStringView(text).mid(from, blankBefore(start) - from);
        from = end;
    }
    // In front of the blank before "</tileset>", so the closing tag stays on its own line. As each
    // element in `tileData` brings "\n " with it, putting in data that is already there in that
    // layout gives the same text again.
    const qsizetype insertAt = blankBefore(target.tilesetClose);
    return out + text.mid(from, insertAt - from) + tileData + text.mid(insertAt);
}

} // namespace

QByteArray carryTileData(const QString &ownTiledPath, const QString &picturePath, const TileGrid &grid,
                         const QString &exportTiledPath, const QByteArray &exportBytes)
{
    if (isJson(ownTiledPath) || isJson(exportTiledPath))
        return {};
    const TiledFile own = readXml(ownTiledPath);
    // Null without an error: there is nothing to carry, or the file beside the picture belongs to
    // another one.
    if (!describesPicture(own, ownTiledPath, picturePath) || own.tileData.isEmpty())
        return {};
    const int tileSize = grid.tileSize();
    // Tile numbers are taken apart below by the grid's columns, so they name the right tiles only
    // if the file cuts the picture exactly as `grid` does.
    if (own.tileWidth != tileSize || own.tileHeight != tileSize || own.margin != grid.margin()
        || own.spacing != grid.spacing())
        throw UserError(QStringLiteral("%1 schneidet das Tileset nicht in Kacheln von %2 Pixeln mit Rand %3 und "
                                       "Abstand %4; seine Kacheldaten wurden nicht übernommen.")
                            .arg(quoted(ownTiledPath))
                            .arg(tileSize)
                            .arg(grid.margin())
                            .arg(grid.spacing()));
    // Null and empty differ here: an empty array that is not null counts as given bytes, and the
    // file on disk is not read.
    const TiledFile target = readXml(exportTiledPath, exportBytes.isNull() ? nullptr : &exportBytes);
    // Only the target needs its offsets, because it is spliced; the own file is read again as XML
    // by tileDataOf().
    if (!target.tagsInOwnText || target.tilesetClose < 0)
        throw UserError(QStringLiteral("%1 lässt sich nicht sicher bearbeiten (Teile aus DTD-Entitäten oder kein "
                                       "</tileset>); die Datei bleibt, wie sie ist.")
                            .arg(quoted(exportTiledPath)));
    const int fromColumns = grid.columns(), fromRows = grid.rows();
    const int toColumns = cellsAlong(target.imageWidth, target.tileWidth, target.margin, target.spacing);
    const int toRows = cellsAlong(target.imageHeight, target.tileHeight, target.margin, target.spacing);
    // Keeps row and column and counts them over the export's columns. From 10 columns to 8, number
    // 23 is row 2, column 3 and becomes 2 × 8 + 3 = 19, while 28 lies in column 8 and gives -1, as
    // the export has no such column. qMax() avoids a division by zero; with no columns the
    // comparison then fails for every number.
    auto renumber = [=](int id) {
        const int row = id / qMax(1, fromColumns), column = id % qMax(1, fromColumns);
        return row < qMin(fromRows, toRows) && column < qMin(fromColumns, toColumns) ? row * toColumns + column : -1;
    };
    const qsizetype bom = own.text.startsWith(QChar(0xfeff)) ? 1 : 0;
    const QString text = withTileData(target, tileDataOf(own.text.mid(bom), renumber));
    QStringEncoder encoder(target.encoding.constData(), QStringConverter::Flag::ConvertInitialBom);
    const QByteArray bytes = encoder(text);
    // The data comes from a file that may use another encoding: a property with a character that
    // Latin-1 lacks cannot go into a Latin-1 export, and is refused before anything would be lost.
    if (encoder.hasError())
        throw UserError(QStringLiteral("%1: Die Kacheldaten aus %2 passen nicht in ihre Zeichenkodierung %3.")
                            .arg(quoted(exportTiledPath), quoted(ownTiledPath), QString::fromLatin1(target.encoding)));
    // Compared with the bytes the target was read from, so carrying the same data a second time
    // reports no change.
    return bytes == target.bytes ? QByteArray() : bytes;
}

} // namespace document
