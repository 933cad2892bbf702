// Entry point of the all-tools edition.
#include "shell/start.h"

int main(int, char **argv) { return runProgram(QStringLiteral("KaSuite"), argv[0]); }
