// A running edition and its profile for widget tests, with HOME and the
// data folder redirected into a temporary folder for the whole process.
#pragma once

#include <QString>

namespace test {

// Creates APP (the audio edition) and PROFILE once; later calls reset the
// profile's keys to their start values.
void ensureEdition();

} // namespace test
