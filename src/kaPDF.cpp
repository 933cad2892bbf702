// Entry point of the PDF edition.
#include "shell/start.h"

int main(int, char **argv) { return runProgram(QStringLiteral("KaPDF"), argv[0]); }
