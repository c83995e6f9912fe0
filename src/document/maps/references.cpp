#include "references.h"

namespace document {

FollowedReferences followReferences(const QString &, const TileRenumbering &, const FollowOptions &)
{
    return {};
}

} // namespace document
