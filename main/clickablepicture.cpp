/*
 * Counts a click only when the left button is both pressed and released over the label, so moving
 * off before release drops it. Both events are accepted so they do not reach the parent.
 */
#include "main/clickablepicture.h"

#include <QMouseEvent>

ClickablePicture::ClickablePicture(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setScaledContents(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ClickablePicture::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickablePicture::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    // pressed_ is cleared on every release, so a later release with no press before it is not a
    // click.
    pressed_ = false;
    event->accept();
    if (click)
        emit clicked();
}
