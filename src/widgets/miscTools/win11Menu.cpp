/*
 * Registers the page class with BaseTool and has its destructor wait for the page's threads before
 * the object goes.
 */
#include "widgets/miscTools/miscTools.h"

#include <cstdio>

void loadMiscTools()
{
    BaseTool::define<Win11Menu>();
}

Win11Menu::Win11Menu(QObject *parent)
    : ToolPage(parent)
{
}

Win11Menu::~Win11Menu()
{
    waitForThreads();
}

bool Win11Menu::doTask()
{
    std::fputs("win11 win10 menu switch end.\n", stdout);
    std::fflush(stdout);
    return false;
}
