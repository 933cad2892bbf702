// libvips keeps one error buffer for the whole process, which every thread
// appends to: the text of one failure may carry another thread's errors.
// Image operations therefore run side by side under a shared lock; one that
// fails with a library error is run again alone, with the buffer emptied
// first, so that the text it reports is its own.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace imageguard {

// Runs `op` for an operation on inPath (empty for several) writing outPath.
// `op` catches and logs its own errors (through reason()) and may run
// twice, so it must leave nothing behind when it fails. A call made from
// inside an operation just runs `op`.
bool run(const QString &inPath, const QString &outPath, const std::function<bool()> &op);

// The text to log for an error caught inside an operation: its own library
// messages on one line, the input's path in front when the text does not
// name it, and a reason of our own where the library gave none (a full
// disk where that is the cause). In the first, shared run a library error
// instead ends the run, to be repeated alone.
QString reason(const std::exception &e);

// True while an operation runs for the second time, alone (its errors
// are then its own).
bool runsAlone();

} // namespace imageguard
