/*
 * Paints the banner and lays out its three children. The caption label and close button sit in the
 * top kCaptionHeight pixels, and the content widget fills the rest. placeChildren runs on every
 * resize and whenever content is set. paintEvent first paints the vertical gradient over the whole
 * panel, then draws the shaded caption bar over its top.
 */
#include "main/bannerpanel.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr QColor kSilver{0xC0, 0xC0, 0xC0};
constexpr QColor kWhite{0xFF, 0xFF, 0xFF};
// Width in pixels of each diagonal strip of the caption shade.
constexpr int kShadeGrain = 32;

// Per-channel linear blend: t 0 gives `from`, t 1 gives `to`, and 0.5 the colour halfway between.
QColor Blend(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

} // namespace

BannerPanel::BannerPanel(QWidget* parent)
    : QWidget(parent), caption_(new QLabel(this)), closeButton_(new QToolButton(this)) {
    setFocusPolicy(Qt::NoFocus);

    QFont captionFont(QStringLiteral("Tahoma"));
    captionFont.setPointSize(8);
    caption_->setFont(captionFont);
    caption_->setTextFormat(Qt::RichText);
    caption_->setAlignment(Qt::AlignCenter);
    // The label takes no mouse events, so they go to the widget beneath it.
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette captionColours = caption_->palette();
    // The caption text takes the panel's highlighted-text colour, so it reads light against the
    // dark end of the shade.
    captionColours.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
    caption_->setPalette(captionColours);

    closeButton_->setText(QStringLiteral("\u00D7"));
    closeButton_->setToolTip(QStringLiteral("Close"));
    // A screen reader would otherwise read out the sign shown on the button.
    closeButton_->setAccessibleName(QStringLiteral("Close"));
    closeButton_->setObjectName(QStringLiteral("BannerClose"));
    closeButton_->setAutoRaise(true);
    closeButton_->setFocusPolicy(Qt::NoFocus);
    // The button only hides the panel; it stays alive and can be shown again.
    connect(closeButton_, &QToolButton::clicked, this, &QWidget::hide);
}

void BannerPanel::setCaption(const QString& html) {
    caption_->setText(html);
}

void BannerPanel::setContent(QWidget* content) {
    content_ = content;
    content_->setParent(this);
    placeChildren();
}

void BannerPanel::placeChildren() {
    // With a 20-pixel caption, the button is 18 pixels square, 1 pixel from the top and 2 from the
    // right edge.
    const int buttonSize = kCaptionHeight - 2;
    closeButton_->setGeometry(width() - buttonSize - 2, 1, buttonSize, buttonSize);
    caption_->setGeometry(0, 0, width(), kCaptionHeight);
    if (content_ != nullptr)
        content_->setGeometry(0, kCaptionHeight, width(), height() - kCaptionHeight);
}

void BannerPanel::resizeEvent(QResizeEvent*) {
    placeChildren();
}

void BannerPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);

    // Silver at the top to white at the bottom, in even bands.
    const int h = height();
    for (int band = 0; band < kGradientBands; ++band) {
        // Band edges come from integer division, so the bands tile the height with no gaps. With a
        // height of 100 and 64 bands, band 0 covers row 0 and band 1 covers rows 1 and 2. The last
        // band gets t 1, which is pure white.
        const int top = h * band / kGradientBands;
        const int bottom = h * (band + 1) / kGradientBands;
        const double t = kGradientBands > 1 ? double(band) / (kGradientBands - 1) : 0.0;
        painter.fillRect(0, top, width(), bottom - top, Blend(kSilver, kWhite, t));
    }

    // Caption bar: a gray shade that lightens along the diagonal in coarse
    // steps, so the light caption text stands out on its left and middle.
    const QColor dark = QColor(200, 200, 200).darker(200);
    const QColor light(200, 200, 200);
    const int diagonal = width() + kCaptionHeight;
    painter.setPen(Qt::NoPen);
    // Each strip is a parallelogram whose bottom edge is shifted left by the caption height, so
    // the strips run diagonally. Steps go on until x reaches width plus caption height, which
    // covers the top-right corner. At a width of 300 the diagonal is 320, steps run 0 to 9, and
    // the last one gets t 288/320 = 0.9.
    for (int step = 0; step * kShadeGrain < diagonal; ++step) {
        // std::max keeps a zero-width panel from dividing by zero.
        const double t = std::min(1.0, double(step * kShadeGrain) / std::max(1, diagonal));
        painter.setBrush(Blend(dark, light, t));
        const int x = step * kShadeGrain;
        const QPoint strip[] = {{x, 0},
                                {x + kShadeGrain, 0},
                                {x + kShadeGrain - kCaptionHeight, kCaptionHeight},
                                {x - kCaptionHeight, kCaptionHeight}};
        painter.drawPolygon(strip, 4);
    }
}
