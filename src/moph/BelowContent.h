#pragma once

#include <QLayout>
#include <QWidget>

#include <initializer_list>

// Places the widgets one under the other below the window's laid-out content, where they stay
// out of sight at the window's first size and show when the window is pulled longer (the MOPH
// windows keep their logs there).
inline void PlaceBelowContent(QWidget& window, std::initializer_list<QWidget*> widgets) {
    constexpr int kMargin = 10;
    constexpr int kHeight = 110;
    int y = (window.layout() ? window.layout()->sizeHint().height() : 0) + 2 * kMargin;
    for (QWidget* widget : widgets) {
        widget->setGeometry(kMargin, y, window.width() - 2 * kMargin, kHeight);
        // Out of sight it is not kept laid out: a line written to it costs next to nothing.
        widget->setVisible(y < window.height());
        y += kHeight + kMargin / 2;
    }
}
