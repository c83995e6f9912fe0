#pragma once

#include <QString>
#include <stdexcept>

// A failure whose message is written for the user: what failed, and the file it concerns.
class UserError : public std::runtime_error
{
public:
    explicit UserError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
};

// A file name or a typed text as the messages quote it.
inline QString quoted(const QString &text)
{
    return QStringLiteral("„%1“").arg(text);
}

inline UserError cannotRead(const QString &path, const QString &reason)
{
    return UserError(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(quoted(path), reason));
}

inline UserError cannotWrite(const QString &path, const QString &reason)
{
    return UserError(QStringLiteral("%1 kann nicht geschrieben werden: %2").arg(quoted(path), reason));
}
