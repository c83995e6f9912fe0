/*
 * Converts between the text of a stamp list and a hash from cell to source path, and between
 * absolute file paths and the names used in the list. Paths pass through reading and writing
 * exactly as listed; callers resolve them with sourceFile(). Writing needs the old bytes, since
 * the hash holds no comments.
 */
#include "sourcelist.h"

#include "besidefiles.h"
#include "picture.h"
#include "usererror.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace document {

namespace {

// More than any list of cells a tileset can hold: a larger file is not one of ours.
constexpr qint64 maxListBytes = 256 * 1024 * 1024;

} // namespace

QString sourceListBeside(const QString &picturePath)
{
    return besidePicture(picturePath, QStringLiteral("tiles"));
}

SourceLines readSourceList(const QString &path)
{
    // The path starts after the first equals sign and may contain more: "3,0=a=b.png" gives cell
    // (3,0) and "a=b.png".
    static const QRegularExpression cellLine(QStringLiteral("^(\\d+),(\\d+)=(.+)$"));
    const QString text = QString::fromUtf8(picture::readSmallFile(path, maxListBytes));
    SourceLines lines;
    int number = 0;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = cellLine.match(line);
        bool columnOk = false, rowOk = false;
        const QPoint cell(match.captured(1).toInt(&columnOk), match.captured(2).toInt(&rowOk));
        // The flags catch digits that match the pattern but overflow int.
        if (!match.hasMatch() || !columnOk || !rowOk)
            throw UserError(QStringLiteral("%1, Zeile %2: %3 nennt keine Zelle (SPALTE,ZEILE=DATEI).")
                                .arg(quoted(path))
                                .arg(number)
                                .arg(quoted(line.left(200))));
        // A cell listed twice keeps its last path.
        lines.insert(cell, match.captured(3));
    }
    return lines;
}

QByteArray sourceListBytes(const SourceLines &lines, const QByteArray &previous)
{
    QByteArray bytes;
    for (const QByteArray &line : previous.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Comments after the first cell line are dropped, as are blank lines.
        if (!trimmed.isEmpty() && !trimmed.startsWith('#'))
            break;
        if (trimmed.startsWith('#'))
            bytes += trimmed + '\n';
    }
    QList<QPoint> cells = lines.keys();
    // QHash has no stable order; sorting by row, then column puts (5,0) before (0,1) and keeps the
    // output reproducible.
    std::sort(cells.begin(), cells.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    for (const QPoint cell : cells)
        bytes += QStringLiteral("%1,%2=%3\n").arg(cell.x()).arg(cell.y()).arg(lines.value(cell)).toUtf8();
    return bytes;
}

QString sourceInList(const QString &listPath, const QString &file)
{
    return QFileInfo(listPath).absoluteDir().relativeFilePath(QFileInfo(file).absoluteFilePath());
}

QString sourceFile(const QString &listPath, const QString &source)
{
    // An absolute source stays absolute; "../a.png" loses its dots.
    return QDir::cleanPath(QFileInfo(listPath).absoluteDir().absoluteFilePath(source));
}

} // namespace document
