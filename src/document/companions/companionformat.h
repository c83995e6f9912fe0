#pragma once

#include "references.h"
#include "tilesetdescription.h"
#include "usererror.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace document {

// Files beside the tileset's picture that describe it to other programs (NAME.tsx beside
// NAME.png), one format each. A format edits such a file in place: it writes what the
// description says and keeps every byte it does not own. To add one, write a unit with a
// class derived from CompanionFormat and put it in companionFormats().

// Whether an area of the picture shows anything: a pixel with alpha above 0.
using ShowsPixels = std::function<bool(const QRect &area)>;
ShowsPixels showsPixelsOf(const QImage &picture);

// What happened to the picture since its companions were last kept current: its size then
// (empty for a picture new to them) and the areas changed since.
struct PictureChange
{
    QSize previousSize;
    QList<QRect> changedAreas;
};

// The picture a companion file describes, as the file is to describe it now.
struct DescribedPicture
{
    QString path;
    QSize size;
    PictureChange since;
    ShowsPixels shows;
    // Files the step has rewritten already (what refers to the tiles): updated on these bytes.
    QList<FileChange> pending = {};
};
// The bytes the step gives `path` already, null when it is to be read as it is.
const QByteArray *pendingBytes(const DescribedPicture &picture, const QString &path);

// A companion file's new bytes (null when it stays as it is) and what the user should know.
struct CompanionBytes
{
    QByteArray bytes;
    QStringList warnings;
};

// What an update throws when the file describes the picture at another tile size.
class OtherTileSize : public UserError
{
public:
    using UserError::UserError;
};

class CompanionFormat
{
public:
    virtual ~CompanionFormat() = default;
    // The file's suffix, "tsx", and what it is, "Tiled-Tileset".
    virtual QString suffix() const = 0;
    virtual QString label() const = 0;
    // How a question names such a file: "die Tiled-Datei".
    virtual QString named() const = 0;
    // The command line's option that asks for one, "tiled", and what its help says of it.
    virtual QString option() const = 0;
    virtual QString optionHelp() const = 0;
    // Whether the user names the file in the window (else NAME.suffix beside the picture), and
    // whether an export offers one beside it as a choice (else it always writes one).
    virtual bool namedByUser() const = 0;
    virtual bool optionalBesideExport() const = 0;
    // The grid the file at `path` gives (tile size, margin, spacing) when it describes the
    // picture at `picturePath` in square tiles of a size offered; none otherwise, also for a
    // file that cannot be read (said when it is next kept current).
    virtual std::optional<TilesetDescription> read(const QString &path, const QString &picturePath) const = 0;
    // The bytes of a new file `path` that describes `picture` as `description` says.
    virtual CompanionBytes created(const QString &path, const DescribedPicture &picture,
                                   const TilesetDescription &description) const = 0;
    // The existing file's bytes brought up to date with `picture` and `description`, every
    // byte it does not own kept. Without `retile`, throws OtherTileSize when the file gives
    // another tile size; throws, leaving it alone, when it cannot be read or describes
    // another picture.
    virtual CompanionBytes updated(const QString &path, const DescribedPicture &picture,
                                   const TilesetDescription &description, bool retile) const = 0;
    // Whether the file at `path` holds a part of a tile that Mosaro wrote; false for one that
    // cannot be read.
    virtual bool holdsOwnPart(const QString &path, OwnedPart part) const = 0;
};

// Every companion format, in the order their files are read for a tile size and kept current.
const QList<const CompanionFormat *> &companionFormats();
// The format of a file by its suffix (any case); none for another file.
const CompanionFormat *companionFormatOf(const QString &path);

// The tile size a companion file beside the picture gives, and that file: the first format's
// that describes this very picture with square tiles of a size offered; with the margin and
// spacing it cuts them with.
struct CompanionTileSize
{
    int pixels;
    QString file;
    int margin = 0;
    int spacing = 0;
};
std::optional<CompanionTileSize> tileSizeBeside(const QString &picturePath);

// Whether a companion file beside the picture holds shapes Mosaro made: then it keeps them
// current (see Tileset::collision()).
bool companionsHoldOwnShapes(const QString &picturePath);

// What every companion file beside `picture` becomes when brought up to date with
// `description`: the new bytes of those that change (written with the picture), and warnings,
// one for each file that cannot be kept current (the picture is written all the same).
// `askTileSize` (when given) is asked once before the tile size any of them gives changes.
struct KeptCurrent
{
    QList<FileChange> changes;
    QStringList warnings;
};
KeptCurrent keepCompanionsCurrent(const DescribedPicture &picture, const TilesetDescription &description,
                                  const std::function<bool(const QString &question)> &askTileSize);

} // namespace document
