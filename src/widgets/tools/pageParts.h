#pragma once

// Small parts the tool page families share: a value the GUI thread keeps
// current for the workers, the profile's output folder, and the output
// format box.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

class QBoxLayout;
class QComboBox;
class QLabel;

// A value the GUI thread keeps current and the workers read.
template <typename T>
class Guarded
{
public:
    explicit Guarded(T v = T()) : m_value(std::move(v)) {}
    void set(const T &v)
    {
        QMutexLocker lock(&m_mutex);
        m_value = v;
    }
    T get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_value;
    }

private:
    mutable QMutex m_mutex;
    T m_value;
};

namespace pageparts {
// The profile's output folder, read now.
QString outputFolder();
// Appends the output-format choice to `layout`: the caption "Output format",
// a box listing `outExts` without their dots (the first one selected) and a
// 10-pixel gap. Gives the selected entry, lower case ("mp3").
QString addFormatBox(QBoxLayout *layout, const QStringList &outExts, QLabel *&label, QComboBox *&box);
} // namespace pageparts
