/*
 * Shows the main window and returns the event loop's exit code.
 */
#include "hauptform.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mosaro"));
    QApplication::setApplicationVersion(QStringLiteral(MOSARO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/mosaro.png")));

    // Declared after app, so it is destroyed first, as widgets must be.
    THauptF HauptF;
    HauptF.show();
    return app.exec();
}
