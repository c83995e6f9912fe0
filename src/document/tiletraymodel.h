#pragma once

#include "filewatch.h"
#include "picture.h"

#include <QAbstractListModel>
#include <QCollator>
#include <QImage>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <vector>

namespace document {

// The tile pictures the user brought in: files, and the picture files of folders (not their
// subfolders). Kept in natural file-name order ("gras2" before "gras10"), read off the GUI
// thread, and kept as they are on disk: a file changed is read again once its writing has
// settled (a read that fails keeps the last good picture), files added to a followed folder
// appear, files removed disappear.
class TileTrayModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The mark "(24 × 24)" a tile of another size than the tile size carries after its name.
    static constexpr int sizeMarkRole = Qt::UserRole + 1;
    // Whether the tile's pixels stand in the tileset already (a bool).
    static constexpr int standingRole = Qt::UserRole + 2;

    explicit TileTrayModel(QObject *parent = nullptr);
    ~TileTrayModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Adds files and folders; what cannot be read is named in one unreadable() once all of
    // them have been read.
    void add(const QStringList &paths);
    QString path(int row) const { return m_entries[size_t(row)].path; }
    const QImage &picture(int row) const { return m_entries[size_t(row)].picture; }
    int row(const QString &path) const;
    // Waits for every read begun so far and takes its result.
    void finishReading();
    // Takes a tile out of the tray; a followed folder does not bring it back.
    void removeTile(int row);
    // Empties the tray and follows nothing more.
    void clear();
    // `paths` in the order the tray shows them.
    QStringList inTrayOrder(QStringList paths) const;
    // The side of the square thumbnails, in pixels.
    int thumbnailSide() const { return m_thumbnailSide; }
    void setThumbnailSide(int pixels);
    // Tiles of another size than `pixels` square are marked.
    void setTileSize(int pixels);
    // Marks the tiles that already stand in the tileset: `where` gives the cell a tile's
    // pixels stand in (given the tile and its tileHash()), none where they stand nowhere.
    using WhereTileStands = std::function<std::optional<QPoint>(const QImage &tile, quint64 hash)>;
    void markStanding(const WhereTileStands &where);
    // The cell the tile of `row` stands in, as the last markStanding() found.
    std::optional<QPoint> standing(int row) const { return m_entries[size_t(row)].standing; }

signals:
    // The files of one add() that could not be read, each with its reason.
    void unreadable(const QStringList &reasons);
    // A tile's file changed and was read again.
    void pictureChanged(const QString &path);
    // Every read begun has ended.
    void allRead();

private:
    struct Entry
    {
        QString path;
        QString name;
        QImage picture;
        picture::FileVersion version;
        std::optional<QPoint> standing; // the cell of the tileset it stands in
        quint64 hash = 0;               // of `picture` as hashed when its key was `hashedKey`
        qint64 hashedKey = 0;
    };
    struct Read
    {
        int batch; // 0: a read that follows the disk, whose failures are not reported
        QString path;
        QImage picture;
        picture::FileVersion version;
        QString error;
        bool settled;
    };

    void read(const QStringList &files, int batch);
    void takeArrived();
    void followDisk();
    void catchUp(const QStringList &paths);
    void followAll();
    void insert(std::vector<Entry> added);
    void remove(int row);
    bool before(const Entry &a, const Entry &b) const;
    bool wrongSize(const Entry &entry) const;

    std::vector<Entry> m_entries;
    QSet<QString> m_paths; // of the entries, to know a path without a search
    QStringList m_folders;
    QSet<QString> m_removed; // taken out by the user: not brought back by their folders
    int m_tileSize = 48;
    int m_thumbnailSide = 64;
    QCollator m_collator;
    QSet<QString> m_reading;
    QHash<int, int> m_pendingPerBatch;
    QHash<int, QStringList> m_failuresPerBatch;
    int m_lastBatch = 0;
    FileWatch m_watch;
    QMutex m_arrivedMutex;
    std::vector<Read> m_arrived;
    QThreadPool m_readers; // last: its threads end before the rest goes
};

} // namespace document
