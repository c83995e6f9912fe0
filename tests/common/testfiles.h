#pragma once

#include <QFile>
#include <QImage>
#include <QTest>

// Helpers the suites share for the files and pictures they make.

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QImage filledPicture(int side, QRgb colour)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Every pixel different, with odd alphas and colour under alpha 0 where the format has alpha.
inline QImage busyPicture(int width, int height, QImage::Format format)
{
    static const int alphas[] = {0, 1, 127, 254, 255};
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 13 % 256, y * 7 % 256, (x ^ y) % 256, alphas[(x + y) % 5]));
    return image;
}
