// Entry point of the audio edition.
#include "shell/start.h"

int main(int, char **argv) { return runProgram(QStringLiteral("KaAudio"), argv[0]); }
