/*
 * Gives the answers of a program that has no one to ask: most questions come back empty, leaving
 * the caller to its own rule, while a change of tile size gets a plain no. Overrides replace
 * single answers.
 */
#include "tilesetenvironment.h"

namespace document {

std::optional<bool> TilesetEnvironment::mayOverwrite(const QString &)
{
    return std::nullopt;
}

std::optional<TilesetEnvironment::Conflict> TilesetEnvironment::conflict(const QString &, const QString &)
{
    return std::nullopt;
}

bool TilesetEnvironment::mayChangeTileSize(const QString &)
{
    return false;
}

std::optional<bool> TilesetEnvironment::mayChangeFormat(FormatChange, const QString &, const QString &)
{
    return std::nullopt;
}

codec::Progress TilesetEnvironment::writeProgress()
{
    return {};
}

FollowOptions TilesetEnvironment::followOptions()
{
    return {};
}

std::optional<bool> TilesetEnvironment::mayLeaveUnfollowed(const QString &)
{
    return std::nullopt;
}

} // namespace document
