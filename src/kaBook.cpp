// Entry point of the e-book edition.
#include "shell/start.h"

int main(int, char **argv) { return runProgram(QStringLiteral("KaBook"), argv[0]); }
