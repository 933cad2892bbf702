// Parts built as modules beside the programs and loaded on first use, so
// that start-up does not load the libraries only they need.
#pragma once

#include <QString>

// The address of `symbol` in the module `fileName`, looked for beside the
// running program, then at `builtPath` (the build tree, for tests and
// benchmarks run from other folders). Null when neither loads; `error`
// then says why.
void *moduleSymbol(const char *fileName, const char *builtPath, const char *symbol, QString &error);
