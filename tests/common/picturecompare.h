#pragma once

#include <QImage>
#include <QString>

// Empty when both pictures have the same size and pixels; otherwise names the first
// difference, so a failure shows where and how the pictures differ.
inline QString pictureDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1×%2, expected %3×%4")
            .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            if (a != e)
                return QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                    .arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(e, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

#define COMPARE_PICTURES(actual, expected)                                  \
    do {                                                                    \
        const QString difference = pictureDifference((actual), (expected)); \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));             \
    } while (false)
