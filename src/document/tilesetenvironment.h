#pragma once

#include "progress.h"
#include "references.h"

#include <QString>

#include <optional>

namespace document {

// What a tileset asks of the program around it while it writes a step: the questions, where
// the progress goes, where to look for what refers to its tiles. The window and mosaro-stamp
// each answer once. Every answer has a default: what a program without that question gets.
class TilesetEnvironment
{
public:
    virtual ~TilesetEnvironment() = default;

    // Another program changed the file since we last read or wrote it: overwrite it? None
    // (the default): no one to ask, and the write fails.
    virtual std::optional<bool> mayOverwrite(const QString &question);
    // The same before a change of some pixels (a stamp, a swap, a move): read the file again
    // and make the change on its picture, overwrite, or change nothing. `reread` names the
    // first answer for the change at hand. None (the default): the overwrite question is asked.
    enum class Conflict { Reread, Overwrite, Cancel };
    virtual std::optional<Conflict> conflict(const QString &question, const QString &reread);
    // A companion file gives another tile size: change it (asked once a step)? Default: no,
    // the file is left as it is.
    virtual bool mayChangeTileSize(const QString &question);
    // A write must change how the file stores its pixels: a palette that grows, a grey
    // picture that takes 8 bits for more levels or becomes colour, 16 bits a channel that
    // become 8. `reason` says why and what the write would do. None (the default): the write
    // fails with the reason.
    enum class FormatChange { ExtendPalette, MoreGreyLevels, TrueColour, EightBits };
    virtual std::optional<bool> mayChangeFormat(FormatChange change, const QString &reason, const QString &question);
    // Reports the progress of long writes (not stoppable once begun).
    virtual codec::Progress writeProgress();
    // Where a step that renumbers the cells looks for maps and scenes, and whether it follows them.
    virtual FollowOptions followOptions();
    // A map or scene that refers to the tiles cannot follow them (damaged, not writable): go
    // ahead and leave it as it is? False: nothing is written. None (the default): no one to
    // ask, and the write fails naming it.
    virtual std::optional<bool> mayLeaveUnfollowed(const QString &question);
};

} // namespace document
