#include "hauptform.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>


int main(int argc, char *argv[])
{
    // Past a file-size limit a save fails with its reason instead of killing the window.
    picture::failWritesPastSizeLimit();
    // The program takes no arguments: Qt gets only the program's name, so options such as
    // -platform or -reverse cannot change or stop it.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Mosaro"));
    QApplication::setApplicationVersion(QStringLiteral(MOSARO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/mosaro.png")));

    // Qt's own texts in the dialogs and message boxes speak the window's language.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    window::THauptF HauptF;
    HauptF.show();
    return app.exec();
}
