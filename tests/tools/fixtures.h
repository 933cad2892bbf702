// Shared set-up of the framework tests.
#pragma once

#include <QStringList>

#include <gtest/gtest.h>

#include "../panels/editionEnv.h"
#include "common/testutil.h"
#include "testPages.h"

namespace test {

// Waits until every background thread of the framework has ended: readers and
// workers still write log lines after their last signal.
inline bool threadsEnded()
{
    return waitFor([] { return TaskThreads::liveTotal() == 0; });
}

// Resets the hooks of the test pages and makes sure the edition exists.
class PageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureEdition();
        resetHooks();
    }
    void TearDown() override { resetHooks(); }
    static void resetHooks()
    {
        SeqPage::task = {};
        SeqPage::meta = {};
        SeqPage::cond = {};
        MergePage::task = {};
        OnePage::task = {};
        OnePage::meta = {};
        NoFilePage::task = {};
        IconPage::task = {};
        ProbePage::task = {};
    }

    // n small text files in `dir`, named <stem><i>.txt, each with its own content.
    static QStringList makeFiles(const TempDir &dir, int n, const QString &stem = QStringLiteral("file"))
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            const QString path = dir.file(stem + QString::number(i) + QStringLiteral(".txt"));
            writeFile(path, "content " + QByteArray::number(i));
            paths.append(path);
        }
        return paths;
    }

    TempDir dir;
};

} // namespace test
