/*
 * Checks the progress dialog from its first look to its closing. Updates pass through updateValue,
 * which sets title and bar; a value of 100 also resets the bar and closes the dialog, and that is
 * what ends a modal exec(). Keys, by contrast, must not close it.
 */
#include "widgets/panels/wProgress.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "widgets/style/style.h"

namespace {

TEST(ProgressDialog, BuiltWithItsSizeTitleAndBar)
{
    WProgress dlg;
    EXPECT_EQ(dlg.objectName(), "wProgress");
    EXPECT_EQ(dlg.size(), QSize(600, 90));
    EXPECT_EQ(dlg.windowTitle(), "Add file(s)");
    EXPECT_EQ(dlg.progressBar->value(), 0);
    EXPECT_FALSE(dlg.progressBar->isTextVisible());
    EXPECT_EQ(dlg.progressBar->minimumHeight(), 15);
    EXPECT_EQ(dlg.progressBar->maximumHeight(), 15);
    EXPECT_EQ(dlg.styleSheet(), StyleSheet::fill(StyleSheet::widget(), {"#wProgress"}));
    EXPECT_EQ(dlg.progressBar->styleSheet(), StyleSheet::progressbar());
}

TEST(ProgressDialog, ThreeFilesCloseTheModalRunAtTheLast)
{
    WProgress dlg;
    QList<int> seen;
    QStringList titles;
    const QList<std::pair<QString, int>> updates{{"/a.mp3", 33}, {"/b.mp3", 66}, {"/c.mp3", 100}};
    // Updates arrive queued, as from a reader thread, while exec() runs.
    QTimer::singleShot(0, &dlg, [&] {
        for (const auto &[path, pct] : updates) {
            dlg.updateValue(path, pct);
            seen.append(dlg.progressBar->value());
            titles.append(dlg.windowTitle());
        }
    });
    // Returns because the third update closes the dialog; if 100 no longer did so, the test would
    // hang here.
    dlg.exec();
    // The last value reads 0 instead of 100, because the bar is already reset when updateValue
    // returns. The title is not reset.
    EXPECT_EQ(seen, (QList<int>{33, 66, 0}));
    EXPECT_EQ(titles, (QStringList{"/a.mp3", "/b.mp3", "/c.mp3"}));
    EXPECT_FALSE(dlg.isVisible());

    // The next adding starts at 0 and keeps the last title until its update.
    dlg.show();
    EXPECT_EQ(dlg.progressBar->value(), 0);
    EXPECT_EQ(dlg.windowTitle(), "/c.mp3");
    dlg.updateValue("/d.mp3", 50);
    EXPECT_TRUE(dlg.isVisible());
    dlg.updateValue("/d.mp3", 100);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(ProgressDialog, EscapeNeverClosesIt)
{
    WProgress dlg;
    dlg.show();
    // Escape is tried plain and with one modifier at a time, as a filter on the bare key could
    // miss the combinations.
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                       Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::AltModifier),
                                       Qt::KeyboardModifiers(Qt::MetaModifier)}) {
        QTest::keyClick(&dlg, Qt::Key_Escape, mods);
        EXPECT_TRUE(dlg.isVisible()) << int(mods);
    }
    // Return must not close the dialog either.
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    dlg.close();
}

} // namespace
