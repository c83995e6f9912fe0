/*
 * Passes each message to the installed reporter or, while none is set, shows a modal box over the
 * active window.
 */
#include "errorreport.h"

#include <QApplication>
#include <QMessageBox>

namespace window {

namespace {
// Created on first use, so it is ready whenever a caller needs it; the returned reference lets the
// setter replace the stored function.
std::function<void(const QString &)> &customReporter()
{
    static std::function<void(const QString &)> reporter;
    return reporter;
}
} // namespace

void reportError(const QString &message)
{
    if (customReporter())
        customReporter()(message);
    else
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), message);
}

void reportWarning(const QString &message)
{
    if (customReporter())
        customReporter()(message);
    else
        QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationName(), message);
}

void setErrorReporter(std::function<void(const QString &)> reporter)
{
    customReporter() = std::move(reporter);
}

} // namespace window
