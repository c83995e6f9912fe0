#pragma once

#include "usererror.h"

#include <QString>

#include <functional>

namespace window {

// The one place where a failed command's message reaches the user: a modal error box.
void reportError(const QString &message);

// Tells the user of something that did not fail but did not do what was asked either.
void reportWarning(const QString &message);

// Replaces the error and warning boxes, for instance to collect the reports in a test;
// an empty function brings the box back.
void setErrorReporter(std::function<void(const QString &)> reporter);

// Runs one command; an error ends it where it happened and is reported, and whatever the
// command changed before stays changed. Exceptions never cross Qt's event loop.
template <typename Command>
void runReported(Command &&command)
{
    try {
        command();
    } catch (const UserError &error) {
        reportError(error.message());
    } catch (const std::exception &error) {
        reportError(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace window
