// Free output names, reserved for this process while a job uses them, so
// parallel jobs never get the same name.
#pragma once

#include <QString>

#include <memory>

struct Item;

// Free output names. Each returned name is reserved for this process until
// released, so parallel jobs never get the same name; nothing is created.
QString genUniqueFileName(const QString &filePath);
QString genUniquePath(const QString &path);
void releaseName(const QString &path);
// The next free name for an output planned as `taken`, whose name another
// program took meanwhile: of the name it was planned from (what
// genUniqueFileName was given), so "song - 2.mp3" planned from "song.mp3"
// goes on as "song - 3.mp3". Reserved like genUniqueFileName's.
QString nextFreeFileName(const QString &taken);
// A commit put the output planned as `planned` under `final`: the
// reservation of `planned`, while it lives, follows it.
void noteCommittedName(const QString &planned, const QString &final);
// RAII release of a reserved name. path() is the name the output got once
// it is in place (another program may have taken the planned one meanwhile).
class NameReservation {
public:
    explicit NameReservation(QString path = {});
    ~NameReservation();
    NameReservation(const NameReservation &) = delete;
    NameReservation &operator=(const NameReservation &) = delete;
    QString path() const;
    // The row of `item` shows the output: the planned name now, the name it
    // got once this reservation ends (the job is over).
    void showOn(const std::shared_ptr<Item> &item) const;
private:
    QString m_path;
    QString m_final; // under the names' mutex
    mutable std::shared_ptr<Item> m_item;
};
