// Desktop services behind small seams: the URL opener and the file
// manager's "show items" call. Tests replace them.
#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>

using UrlOpener = std::function<bool(const QUrl &)>;
using ItemRevealer = std::function<bool(const QStringList &paths)>;

bool openUrl(const QUrl &url);
bool revealItems(const QStringList &paths);

// Replace the implementations; an empty function restores the default.
void setUrlOpener(UrlOpener opener);
void setItemRevealer(ItemRevealer revealer);
