/*
 * Keeps one opener for the whole program, by default the desktop browser through QDesktopServices;
 * OpenWebPage calls it and SetWebPageOpener swaps it.
 */
#include "main/webpage.h"

#include <QDesktopServices>

#include <utility>

namespace {

bool OpenInDesktopBrowser(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

WebPageOpener& CurrentOpener() {
    static WebPageOpener opener = OpenInDesktopBrowser;
    return opener;
}

} // namespace

void OpenWebPage(const QUrl& url) {
    // A missing browser is no reason to bother the user.
    try {
        CurrentOpener()(url);
    } catch (...) {
    }
}

WebPageOpener SetWebPageOpener(WebPageOpener opener) {
    if (!opener)
        opener = OpenInDesktopBrowser;
    // Returns the opener that was in place, so a caller can put it back.
    return std::exchange(CurrentOpener(), std::move(opener));
}
