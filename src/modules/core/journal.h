// The journal of all six programs and the files it lists: temporary files
// and folders, outputs that take their final name only when complete (and
// never over a file another program wrote), and the folders of a job's
// outputs. What a killed program left is removed at the next start.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// The one journal folder of all six programs (in the data folder that holds
// their profiles), so whichever starts next cleans up after any of them.
QString tempJournalFolder();
// Sets the folder of the journal and cleans up after earlier runs, of any
// program, that ended without doing it: their temporary files and
// unfinished outputs are removed, and a file whose copy-back was cut short
// gets its original back. A journal is left alone while the process that
// wrote it lives (it holds a lock beside its journal). An empty folder
// keeps the journal in memory only.
void initTempJournal(const QString &folder);
// Removes the temporary files and unfinished outputs of this process (the
// program is quitting; its children are reaped by then). A copy-back or a
// rename into place in progress finishes first; from now on no new
// temporary file or output is declared and nothing is committed.
void removeLiveTempFiles();

// What putting an output in place does when another program has taken its
// name meanwhile: the output takes the next free name, or (a cache file
// whose name says what it holds) the file there stays and ours goes.
// A cache file refreshed in place replaces what is there.
enum class IfTaken { NextFreeName, KeepTheirs, Replace };

// A temporary file of this process, listed in the journal while it lives
// and removed with it unless released. Its name stays within the file
// system's 255-byte limit: the stem is shortened when needed.
class JournaledTemp {
public:
    // A new empty file in `folder` named after `name` (its extension kept).
    JournaledTemp(const QString &folder, const QString &name, const QString &tag);
    ~JournaledTemp();
    JournaledTemp(const JournaledTemp &) = delete;
    JournaledTemp &operator=(const JournaledTemp &) = delete;
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    // The file is no longer ours (renamed into place): neither removed nor listed.
    void release();
    // Lists `path` without creating it: a file a program is about to write,
    // named after another temporary file's path so that it reads as ours.
    static std::unique_ptr<JournaledTemp> adopt(const QString &path);

    // Renames the file to target and releases it; refused once the program
    // is quitting. False with *error when it did not. Never over another
    // file (but over a temporary file of this process): when target is
    // taken, as `ifTaken` says. *finalPath gets the name the file took.
    bool renameTo(const QString &target, QString *error, QString *finalPath = nullptr,
                  IfTaken ifTaken = IfTaken::NextFreeName);

private:
    JournaledTemp() = default;
    QString m_path;
    QString m_error;
};

// A temporary folder of this process, listed in the journal while it lives
// and removed with its content unless committed. Named as tempFileName
// makes names, so it is hidden and a killed program's is found again.
class JournaledTempDir {
public:
    // A new empty folder in `folder` named after `name`.
    JournaledTempDir(const QString &folder, const QString &name, const QString &tag);
    ~JournaledTempDir();
    JournaledTempDir(const JournaledTempDir &) = delete;
    JournaledTempDir &operator=(const JournaledTempDir &) = delete;
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    // Renames the folder to `target`, where nothing may exist, and lets it
    // go. False, with errorString(), when it cannot or the program is
    // quitting; the folder then stays temporary.
    bool commit(const QString &target);
    // Removes the folder with its content now, under the journal's lock, so
    // a quit's clean-up removing it meanwhile cannot leave it half gone.
    void remove();

private:
    QString m_path;
    QString m_error;
};

// Files and folders a job makes under their final names (a folder it
// creates, pieces renamed into it): declared before they are made, listed
// in the journal until keep(). Dropped without keep() (the job failed), at
// quit, or at the next start after a kill, they are removed: files, and
// folders once empty. Declare only what the job itself creates.
class JobOutputs {
public:
    JobOutputs() = default;
    ~JobOutputs();
    JobOutputs(const JobOutputs &) = delete;
    JobOutputs &operator=(const JobOutputs &) = delete;
    // False (nothing listed) when the program is quitting.
    bool declare(const QString &path);
    // The job succeeded: everything declared stays, and leaves the journal.
    void keep();

private:
    QStringList m_paths;
};

// The folder of a job's outputs (pieces, tracks): made when missing and
// removed again when the job fails; in a folder that was there before only
// the files the job wrote are removed. The folder and the files declared
// are in the journal until keep(), so a quit or a kill leaves no part of
// the job behind.
class OutputFolder {
public:
    explicit OutputFolder(const QString &path);
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;
    // False when the folder could not be made, or the program is quitting.
    bool isValid() const { return m_valid; }
    // Lists a file before the job makes it; false when the program is quitting.
    bool declare(const QString &file) { return m_outputs.declare(file); }
    // A file now under its final name in the folder.
    void wrote(const QString &file) { m_written << file; }
    // Removes what the job made; false, for `return folder.fail();`.
    bool fail();
    // The job succeeded: everything stays.
    void keep() { m_outputs.keep(); }

private:
    QString m_path;
    bool m_existed = false;
    bool m_valid = true;
    JobOutputs m_outputs;
    QStringList m_written;
};

// An output written under a temporary name beside `target`, with its
// extension, that takes the target's name only when commit() is called:
// the target is never seen half written. The temporary file is removed
// unless committed. The commit never replaces a file: a name taken by
// another program meanwhile gets the next free name (see committedName).
class SideFile {
public:
    explicit SideFile(const QString &target);
    ~SideFile();
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    // Renames the temporary file to the target (a temporary file of this
    // process is replaced, with its permission bits). False (and logged by
    // the caller) when the rename fails.
    bool commit(IfTaken ifTaken = IfTaken::NextFreeName);
    // The name the output got: the target's, or the next free one.
    QString finalPath() const { return m_final; }

private:
    QString m_target;
    QString m_final;
    QString m_path;
    QString m_error;
    std::unique_ptr<JournaledTemp> m_temp;
};

// Why a compressed output is not kept, "" when it is: the written file
// (judged before it takes its name) must be strictly smaller than `input`.
// "the output (<size>) is larger than the input (<size>)", or "is the same
// size as".
QString notSmallerReason(const QString &input, const QString &written);

// ---- helpers (exposed for tests) ----------------------------------------------

// The name of a temporary file for `name`: "." + stem + "." + tag +
// "-XXXXXX" + extension, the stem cut (at a character boundary) so that the
// whole stays within maxBytes bytes of UTF-8.
QString tempFileName(const QString &name, const QString &tag, int maxBytes = 255);
