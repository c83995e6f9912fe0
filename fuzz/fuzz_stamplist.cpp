// Fuzz target for mosaro-stamp's stamp lists (@FILE): the first byte picks how the command
// line names the list, the rest is the list's content. No argument is taken from the input,
// so --help and --version, which end the process, cannot be reached.

#include "job.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

QTemporaryDir *folder;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString list = folder->filePath(QStringLiteral("list.txt"));
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    file.close();
    const QString named = QLatin1Char('@') + list;
    const QString tileset = folder->filePath(QStringLiteral("set.png"));
    // Alone, after --, after a stamp, twice, with the options that change what a stamp means.
    const std::array<QStringList, 6> commandLines{
        QStringList{tileset, named},
        QStringList{tileset, QStringLiteral("--"), named},
        QStringList{tileset, QStringLiteral("1,1=tile.png"), named, QStringLiteral("tile.png")},
        QStringList{tileset, named, named},
        QStringList{QStringLiteral("--unique"), QStringLiteral("--turned"), QStringLiteral("--start"),
                    QStringLiteral("2,3"), tileset, named},
        QStringList{QStringLiteral("--new"), QStringLiteral("--grid"), QStringLiteral("4x4"), tileset, named},
    };
    try {
        stamp::parse(QStringList{QStringLiteral("mosaro-stamp")} + commandLines[data[0] % commandLines.size()]);
    } catch (const UserError &) {
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    folder = &dir;
    return 0;
}
