/*
 * Turns picture file names into animations, places these in a tileset's grid and writes them out
 * for Tiled and Godot. A file name is split into stem, frame number and duration; files with the
 * same folder and stem become one group, its frames sorted by number, while strips and files
 * without a number form groups of their own. Layout then gives every group a run of neighbouring
 * cells in one row, which the Godot functions rely on when they count frames to the right of the
 * first cell. Bad input from the user ends in a UserError with a German message.
 */
#include "animation.h"

#include "usererror.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonObject>

#include <algorithm>
#include <climits>

namespace document {

namespace {

// The run of ASCII digits at the end of `text`, as a number, and where it starts.
struct TrailingDigits
{
    qsizetype start;
    qint64 value = 0;
};

// For "walk_12" this gives start 5 and value 12. Without digits at the end, start is the text's
// size; a run of more than 18 digits still gets its true start, but its value stays 0.
TrailingDigits trailingDigits(const QString &text)
{
    qsizetype start = text.size();
    while (start > 0 && text.at(start - 1) >= QLatin1Char('0') && text.at(start - 1) <= QLatin1Char('9'))
        --start;
    TrailingDigits digits{start};
    // A longer run would overflow; it is no number of ours anyway (a date, a hash).
    if (text.size() - start <= 18)
        for (qsizetype i = start; i < text.size(); ++i)
            digits.value = digits.value * 10 + (text.at(i).unicode() - '0');
    return digits;
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The name a file's own group goes by in messages: its base name without a duration.
QString tileName(const QString &path, const FrameName &name)
{
    QString base = QFileInfo(path).completeBaseName();
    if (name.duration)
        base.truncate(base.lastIndexOf(QLatin1Char('@')));
    return base;
}

// The name a numbered group goes by: its stem without the separator before the number.
QString groupName(const FrameName &name, const QString &firstPath)
{
    // "walk_" becomes "walk". A stem of separators alone, or an empty one as from "12.png", leaves
    // nothing, so the first file's own name stands in.
    QString stem = name.stem;
    while (!stem.isEmpty() && !stem.back().isLetterOrNumber())
        stem.chop(1);
    return stem.isEmpty() ? tileName(firstPath, name) : stem;
}

struct NumberedFrame
{
    int number;
    AnimationFrame frame;
};

void sortFrames(std::vector<NumberedFrame> &frames, const QString &group)
{
    // Sorting brings equal numbers side by side, so comparing neighbours finds every duplicate.
    // Being stable, it names the two files in the order they were given. Gaps are fine: 0, 2, 5
    // simply play in that order.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const NumberedFrame &a, const NumberedFrame &b) { return a.number < b.number; });
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].number == frames[i - 1].number)
            throw UserError(QStringLiteral("%1 und %2 sind beide Bild %3 der Animation %4.")
                                .arg(quoted(fileName(frames[i - 1].frame.path)), quoted(fileName(frames[i].frame.path)))
                                .arg(frames[i].number)
                                .arg(quoted(group)));
}

} // namespace

FrameName parseFrameName(const QString &path)
{
    QString base = QFileInfo(path).completeBaseName();
    FrameName name;
    const qsizetype at = base.lastIndexOf(QLatin1Char('@'));
    if (at >= 0 && at + 1 < base.size()) {
        const TrailingDigits digits = trailingDigits(base);
        // The digits must fill everything after the last @. In "a@x12" they start one character
        // later, so the @ part stays in the name.
        if (digits.start == at + 1) {
            // A run too long to be read arrives here as 0 and is refused as well.
            if (digits.value < 1 || digits.value > INT_MAX)
                throw UserError(QStringLiteral("%1: Die Dauer eines Bildes muss 1 bis %2 Millisekunden sein.")
                                    .arg(quoted(fileName(path)))
                                    .arg(INT_MAX));
            name.duration = int(digits.value);
            base.truncate(at);
        }
    }
    // Read again now that the duration is cut off: "walk_3@120" first gave 120 and now gives 3,
    // leaving the stem "walk_".
    const TrailingDigits digits = trailingDigits(base);
    const qsizetype length = base.size() - digits.start;
    // Nine digits always fit an int. A longer run stays in the stem, and the file counts as having
    // no number.
    if (length >= 1 && length <= 9) {
        name.number = int(digits.value);
        base.truncate(digits.start);
    }
    name.stem = base;
    return name;
}

std::vector<Animation> groupFrames(const QStringList &paths, int duration,
                                   const std::function<int(const QString &path)> &tilesIn)
{
    if (duration < 1)
        throw UserError(QStringLiteral("Die Dauer eines Bildes muss mindestens 1 Millisekunde sein, nicht %1.")
                            .arg(duration));
    std::vector<Animation> groups;
    // Every push to `groups` has its push here, so one index serves both. An entry left empty
    // marks a group whose frames are already complete.
    std::vector<std::vector<NumberedFrame>> numbered; // beside `groups`, until sorted
    // Holds indices rather than pointers, since `groups` may move its elements as it grows.
    QHash<QString, size_t> groupOfKey;
    for (const QString &path : paths) {
        const FrameName name = parseFrameName(path);
        const int frameDuration = name.duration.value_or(duration);
        const int tiles = tilesIn ? tilesIn(path) : 1;
        // A strip stays a group by itself even when its name has a number. A tile count below 1 is
        // treated as a single frame.
        if (tiles > 1 || !name.number) {
            Animation group{tileName(path, name), {}};
            for (int tile = 0; tile < std::max(tiles, 1); ++tile)
                group.frames.push_back({path, tile, frameDuration});
            groups.push_back(group);
            numbered.emplace_back();
            continue;
        }
        // Frames of one animation lie in one folder; walk_0 in two folders are two tiles.
        const QString key = QFileInfo(path).path() + QLatin1Char('/') + name.stem;
        auto found = groupOfKey.constFind(key);
        if (found == groupOfKey.constEnd()) {
            // The size before the push is the index the new group is about to get.
            found = groupOfKey.insert(key, groups.size());
            groups.push_back({groupName(name, path), {}});
            numbered.emplace_back();
        }
        numbered[*found].push_back({*name.number, {path, 0, frameDuration}});
    }
    // Groups keep the order in which their first file appeared; only the frames within them are
    // sorted.
    for (size_t i = 0; i < groups.size(); ++i) {
        if (numbered[i].empty())
            continue;
        sortFrames(numbered[i], groups[i].name);
        for (const NumberedFrame &frame : numbered[i])
            groups[i].frames.push_back(frame.frame);
    }
    return groups;
}

Animation framesInOrder(const QStringList &paths, int duration, const std::function<int(const QString &path)> &tilesIn)
{
    // Passing one path at a time keeps the given order and lets numbers repeat, because no group
    // ever holds two files to sort or compare. The name comes from the first file.
    Animation animation;
    // Each file on its own is one group: its frame, or its strip's.
    for (const QString &path : paths)
        for (const Animation &own : groupFrames({path}, duration, tilesIn)) {
            if (animation.frames.empty())
                animation.name = own.name;
            animation.frames.insert(animation.frames.end(), own.frames.begin(), own.frames.end());
        }
    return animation;
}

int stripLength(QSize picture, int tileSize)
{
    // The size test comes first so that the remainder never divides by zero. With tiles of 32, a
    // picture of 96 x 32 gives 3 and one of 100 x 32 gives 0, meaning no strip.
    if (tileSize < 1 || picture.height() != tileSize || picture.width() < tileSize || picture.width() % tileSize != 0)
        return 0;
    return picture.width() / tileSize;
}

QList<QImage> stripFrames(const QImage &picture, int tileSize)
{
    QList<QImage> frames;
    const int length = stripLength(picture.size(), tileSize);
    for (int i = 0; i < length; ++i)
        frames.append(picture.copy(i * tileSize, 0, tileSize, tileSize));
    return frames;
}

std::vector<QPoint> layOutAnimations(int columns, QPoint start, const std::vector<Animation> &groups)
{
    std::vector<QPoint> cells;
    QPoint cell = start;
    for (const Animation &group : groups) {
        const qint64 frames = qint64(group.frames.size());
        // Checked before any wrapping, so a group moved to the start of a row is sure to fit
        // there.
        if (frames > columns)
            throw UserError(QStringLiteral("Die Animation %1 hat %2 Bilder, eine Zeile des Tilesets aber nur %3 "
                                           "Kacheln: Sie passt in keine Zeile.")
                                .arg(quoted(group.name))
                                .arg(frames)
                                .arg(columns));
        // With 8 columns, 3 frames at column 6 would end at 9, so the group starts at column 0 of
        // the next row and the two cells left over stay empty.
        if (cell.x() + frames > columns)
            cell = {0, cell.y() + 1};
        cells.push_back(cell);
        cell.rx() += int(frames);
    }
    return cells;
}

QByteArray tiledAnimationXml(const std::vector<TiledFrame> &frames, const QByteArray &indent)
{
    // A single frame is no animation, so nothing is written for it, not even an empty element.
    if (frames.size() < 2)
        return {};
    QByteArray xml = indent + "<animation>\n";
    for (const TiledFrame &frame : frames)
        xml += indent + " <frame tileid=\"" + QByteArray::number(frame.tile) + "\" duration=\""
            + QByteArray::number(frame.duration) + "\"/>\n";
    return xml + indent + "</animation>\n";
}

QJsonArray tiledAnimationJson(const std::vector<TiledFrame> &frames)
{
    QJsonArray animation;
    if (frames.size() < 2)
        return animation;
    for (const TiledFrame &frame : frames)
        animation.append(QJsonObject{{QStringLiteral("tileid"), frame.tile}, {QStringLiteral("duration"), frame.duration}});
    return animation;
}

QList<QByteArray> godotAnimationLines(QPoint cell, const std::vector<int> &durations)
{
    if (durations.size() < 2)
        return {};
    // Every property line of a tile starts with its cell, as in "3:1/".
    const QByteArray tile = QByteArray::number(cell.x()) + ':' + QByteArray::number(cell.y()) + '/';
    const QByteArray count = QByteArray::number(qint64(durations.size()));
    // Columns as wide as the animation keep every frame in the tile's row, like 0 does, but
    // say so in the file.
    QList<QByteArray> lines{tile + "animation_columns = " + count, tile + "animation_separation = Vector2i(0, 0)",
                            tile + "animation_speed = 1.0", tile + "animation_frames_count = " + count};
    for (size_t frame = 0; frame < durations.size(); ++frame)
        lines.append(tile + "animation_frame_" + QByteArray::number(qint64(frame))
                     + "/duration = " + godotSeconds(durations[frame]));
    return lines;
}

CellOffset godotFrameOffset(qint64 frame, qint64 columns, CellOffset step)
{
    // With 4 columns, frame 5 lies at column 1 of row 1, one step along both axes. Zero columns
    // means a single endless row.
    const qint64 column = columns > 0 ? frame % columns : frame;
    const qint64 row = columns > 0 ? frame / columns : 0;
    return {step.x * column, step.y * row};
}

std::vector<QPoint> godotFrameCells(QPoint cell, int frames)
{
    std::vector<QPoint> cells;
    // Starts at 1 because the first frame is the cell itself: 3 frames at (2, 1) give (3, 1) and
    // (4, 1).
    for (int frame = 1; frame < frames; ++frame)
        cells.push_back(cell + QPoint(frame, 0));
    return cells;
}

QByteArray godotSeconds(int milliseconds)
{
    // Exact decimals from the whole milliseconds, where a double would print 0.1 as
    // 0.10000000000000001.
    QByteArray fraction = QByteArray::number(milliseconds % 1000).rightJustified(3, '0');
    // The padding to three digits keeps the places right: 1050 leaves 50, then "050", then "05",
    // giving 1.05. One digit always stays, so 2000 gives 2.0.
    while (fraction.size() > 1 && fraction.endsWith('0'))
        fraction.chop(1);
    return QByteArray::number(milliseconds / 1000) + '.' + fraction;
}

} // namespace document
