// Entry point of the audio edition.
#include "modules/functions.h"

#ifdef KA_NO_SHELL
#include <QApplication>
#include <QMainWindow>
#else
#include "shell/start.h"
#endif

#include <QDir>

int main(int argc, char **argv)
{
    // The packaged program runs from its own folder with plugins/ on PATH.
    initPackagedRun(QString::fromLocal8Bit(argv[0]).startsWith('/')
                        ? QString::fromLocal8Bit(argv[0])
                        : QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[0])));
#ifdef KA_NO_SHELL
    QApplication app(argc, argv);
    QMainWindow w;
    w.resize(1000, 700);
    w.show();
    return app.exec();
#else
    (void)argc;
    return start(QStringLiteral("KaAudio"));
#endif
}
