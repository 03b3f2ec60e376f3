// The sponsor banner: a panel with a silver-to-white gradient and a caption
// bar on top whose close button hides the banner for the rest of the run.
// Its content widget fills the space below the caption bar.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

class BannerPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCaptionHeight = 20;
    static constexpr int kGradientBands = 64;

    explicit BannerPanel(QWidget* parent = nullptr);

    // Rich text shown centred in the caption bar.
    void setCaption(const QString& html);

    // Places the widget below the caption bar, filling the rest of the panel.
    void setContent(QWidget* content);

    QToolButton* closeButton() const { return closeButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();

    QLabel* caption_;
    QToolButton* closeButton_;
    QWidget* content_ = nullptr;
};
