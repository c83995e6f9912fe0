/*
 * Throws a UserError, naming the source and the size, for pictures beyond the shared limits.
 */
#include "picturelimits.h"

#include "usererror.h"

namespace codec {

void checkSize(qint64 width, qint64 height, const QString &what)
{
    // Too long a side ends the test before the product, which therefore cannot overflow.
    if (width > maxSide || height > maxSide || width * height * 4 > maxBytes)
        throw UserError(QStringLiteral("%1 wäre mit %2 × %3 Pixeln zu groß (höchstens %4 Pixel je Seite "
                                       "und 1 GiB Bilddaten).")
                            .arg(what)
                            .arg(width)
                            .arg(height)
                            .arg(maxSide));
}

} // namespace codec
