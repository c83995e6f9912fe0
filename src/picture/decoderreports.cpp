/*
 * Collects the JPEG reader's warnings and errors in the thread's innermost living DecoderReports
 * object, and passes other messages to the previous handler.
 */
#include "decoderreports.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace picture {

namespace {

thread_local DecoderReports *current = nullptr;
std::atomic<QtMessageHandler> previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (current && type != QtDebugMsg && type != QtInfoMsg && context.category
        && qstrcmp(context.category, "qt.gui.imageio.jpeg") == 0) {
        current->messages << message;
        return;
    }
    // Null when a message arrives after the handler is installed but before previous is stored.
    if (const QtMessageHandler next = previous.load())
        next(type, context, message);
    else
        qt_message_output(type, context, message);
}

} // namespace

DecoderReports::DecoderReports()
    : m_outer(current)
{
    static std::once_flag installed;
    std::call_once(installed, [] { previous = qInstallMessageHandler(&handle); });
    current = this;
}

DecoderReports::~DecoderReports()
{
    // Nested objects must end in reverse order, on the thread that made them.
    current = m_outer;
}

} // namespace picture
