// Entry point of the image edition.
#include "shell/start.h"

int main(int, char **argv) { return runProgram(QStringLiteral("KaImage"), argv[0]); }
