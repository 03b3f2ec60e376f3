// Opening a web page in the user's default browser.
#pragma once

#include <QUrl>

#include <functional>

// Returns whether the page could be handed to the browser.
using WebPageOpener = std::function<bool(const QUrl& url)>;

// Opens the page through the current opener; a failure is ignored.
void OpenWebPage(const QUrl& url);

// Replaces how pages are opened (tests record the address instead); returns
// the one that was in place. An empty opener restores the desktop's browser.
WebPageOpener SetWebPageOpener(WebPageOpener opener);
