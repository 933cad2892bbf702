// Entry point of the video edition.
#include "shell/start.h"

int main(int, char **argv) { return runProgram(QStringLiteral("KaVideo"), argv[0]); }
