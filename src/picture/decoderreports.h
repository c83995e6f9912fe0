#pragma once

#include <QStringList>

namespace picture {

// Collects what the JPEG decoder reports while a picture is read on this thread: libjpeg
// recovers from a damaged or cut file with made-up grey rows and only logs a warning, so the
// read itself succeeds. One process-wide message handler, installed at the first use and
// never removed, hands each message to the reports open on the thread that logged it, so
// reads on several threads never take each other's handler away. Messages of other
// threads and categories go on as before.
class DecoderReports
{
public:
    DecoderReports();
    ~DecoderReports();
    DecoderReports(const DecoderReports &) = delete;
    DecoderReports &operator=(const DecoderReports &) = delete;

    QStringList messages;

private:
    DecoderReports *m_outer; // reports opened earlier on this thread, open again once these close
};

} // namespace picture
