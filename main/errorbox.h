// The error box: what the user sees when an action fails. Every handler that
// runs on a user's action goes through RunWithErrorBox, so an exception ends
// that action only and the program carries on.
#pragma once

#include <QString>

#include <functional>

// Shows a finished box: the title and the text as they are to appear.
using ErrorBoxPresenter = std::function<void(const QString& title, const QString& text)>;

// The title of every error box: the program file's name without its extension.
QString ErrorBoxTitle();

// The message as the box shows it: a full stop is added when the last
// character's code is above the full stop's (letters, digits, most punctuation).
QString ErrorBoxText(const QString& message);

// Shows the message in the error box through the current presenter.
void ShowErrorBox(const QString& message);

// Runs the action; an exception that leaves it is shown in the error box.
void RunWithErrorBox(const std::function<void()>& action);

// Replaces how the box is shown (tests record it instead); returns the one
// that was in place. An empty presenter restores the modal message box.
ErrorBoxPresenter SetErrorBoxPresenter(ErrorBoxPresenter presenter);
