#pragma once

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QString>

namespace document {

// NAME.tiles beside the tileset: the file each cell was stamped from, one "COLUMN,ROW=PATH"
// line a cell, the path relative to the tileset's folder. It is a stamp list as mosaro-stamp
// reads it with @FILE, so running that in the tileset's folder stamps every cell again.
// Unlike the companion formats it describes no picture to another program: an export
// carries none, and it needs no tile size.

using SourceLines = QHash<QPoint, QString>;

// NAME.tiles beside the picture at `picturePath`.
QString sourceListBeside(const QString &picturePath);

// The lines of the list at `path`: blank lines and lines starting with # are skipped. Throws,
// naming the file and line, for a file that cannot be read or a line that names no cell.
SourceLines readSourceList(const QString &path);

// The list's bytes: its comment lines (those before the first cell, from `previous`, the
// bytes there were) kept, then one line a cell, row by row.
QByteArray sourceListBytes(const SourceLines &lines, const QByteArray &previous = {});

// A source as the list at `listPath` names it (relative to its folder), and back.
QString sourceInList(const QString &listPath, const QString &file);
QString sourceFile(const QString &listPath, const QString &source);

} // namespace document
