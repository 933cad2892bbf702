// The journal of all six programs and the files it lists: temporary files
// and folders, outputs that take their final name only when complete (and
// never over a file another program wrote), and the folders of a job's
// outputs. What a killed program left is removed at the next start.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// The journal folder the programs use: tempJournalFolder() (core/paths.h).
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

class JobOutputs;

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
    // taken, as `ifTaken` says (the next free name is that of the name the
    // target was planned from). *finalPath gets the name the file took.
    // With `outputs`, the file stays the job's (listed in the journal under
    // the name it takes, with its identity) until the job keeps it.
    bool renameTo(const QString &target, QString *error, QString *finalPath = nullptr,
                  IfTaken ifTaken = IfTaken::NextFreeName, JobOutputs *outputs = nullptr);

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
    friend class OutputFolder;
    QString m_path;
    QString m_error;
    QString m_reason; // the system's, when the folder could not be made
};

// Files and folders a job put under their final names (pieces renamed into
// place, the folder made for them): listed in the journal, each with its
// device and inode, from just before it takes its name until keep().
// Dropped without keep() (the job failed), at quit, or at the next start
// after a kill, they are removed while they are still the ones the job
// made: files, then folders once empty. A name another program took is
// never listed.
class JobOutputs {
public:
    JobOutputs() = default;
    ~JobOutputs();
    JobOutputs(const JobOutputs &) = delete;
    JobOutputs &operator=(const JobOutputs &) = delete;
    // The job succeeded: everything stays, and leaves the journal.
    void keep();
    // The job failed: what it made goes now (a folder that still holds
    // files stays listed and is tried again, last when this object goes).
    void removeAll();
    // What the job has made so far, in order.
    QStringList paths() const;

private:
    friend class JournaledTemp;
    friend class OutputFolder;
    struct Made {
        QString path;
        QString identity;
    };
    QList<Made> m_made;
};

// The folder of a job's outputs (pieces, tracks): made when missing (under
// a hidden name first, so it is never seen or left half made) and removed
// again when the job fails, once the files the job put in it are gone; in
// a folder that was there before only those files are removed. Everything
// is in the journal until keep(), so a quit or a kill leaves no part of
// the job behind, and nothing another program put there is touched.
class OutputFolder {
public:
    explicit OutputFolder(const QString &path);
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;
    // False when the folder could not be made, or the program is quitting.
    bool isValid() const { return m_valid; }
    // "cannot create the folder <path>: <the system's reason>".
    QString errorString() const { return m_error; }
    // Where the job's files are listed as they take their names.
    JobOutputs *outputs() { return &m_outputs; }
    // Removes what the job made; false, for `return folder.fail();`.
    bool fail();
    // The job succeeded: everything stays.
    void keep() { m_outputs.keep(); }

private:
    QString m_path;
    bool m_valid = true;
    QString m_error;
    JobOutputs m_outputs;
};

// An output written under a temporary name beside `target`, with its
// extension, that takes the target's name only when commit() is called:
// the target is never seen half written. The temporary file is removed
// unless committed. The commit never replaces a file: a name taken by
// another program meanwhile gets the next free name (see finalPath()).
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
    // the caller) when the rename fails. With `outputs`, the file stays the
    // job's until it keeps it (see JobOutputs).
    bool commit(IfTaken ifTaken = IfTaken::NextFreeName, JobOutputs *outputs = nullptr);
    // The name the output got: the target's, or the next free one.
    QString finalPath() const { return m_final; }

private:
    QString m_target;
    QString m_final;
    QString m_path;
    QString m_error;
    std::unique_ptr<JournaledTemp> m_temp;
};


// ---- helpers (exposed for tests) ----------------------------------------------

// The name of a temporary file for `name`: "." + stem + "." + tag +
// "-XXXXXX" + extension, the stem cut (at a character boundary) so that the
// whole stays within maxBytes bytes of UTF-8.
QString tempFileName(const QString &name, const QString &tag, int maxBytes = 255);
// How a rename that never replaces goes, for tests of file systems without
// RENAME_NOREPLACE: through a link (one that also keeps its source, as when
// the unlink fails), or through an empty file or folder made first.
enum class RenameFallback { None, Link, LinkKeepsSource, Placeholder };
void setRenameFallbackForTests(RenameFallback fallback);
