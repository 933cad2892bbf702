#pragma once

// Start-up of the program for one edition.

#include <QString>

#include <memory>

class Main;

// Builds everything the program runs on, in order: the edition named by
// `key` (exact class name) as APP, the log, the profile with its defaults,
// the theme, the icon resources, the tool registry, the main window
// (shown) and the appearance listener. Needs the Qt application object.
// Returns null, and creates nothing, when no edition is called `key`.
std::unique_ptr<Main> setUp(const QString &key);

// Creates the Qt application object (unless one exists), sets everything up
// and runs the event loop until the main window is closed. Returns the event
// loop's exit code, 0 when no edition matches.
int start(const QString &key = QString());

// The body of every edition's program: enters the program's own folder
// (found from /proc/self/exe, else from `argv0`) with plugins/ on PATH,
// then starts the edition named `key`.
int runProgram(const QString &key, const char *argv0);
