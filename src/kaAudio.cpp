// Entry point of the audio edition.
#include "modules/functions.h"
#include "shell/start.h"

#include <QFileInfo>

int main(int, char **argv)
{
    // The packaged program runs from its own folder with plugins/ on PATH,
    // wherever it was started from and however it was named.
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (exe.isEmpty())
        exe = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    initPackagedRun(exe);
    return start(QStringLiteral("KaAudio"));
}
