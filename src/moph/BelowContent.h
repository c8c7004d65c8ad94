#pragma once

#include <QBoxLayout>
#include <QLabel>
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

// The MOPH windows' green title band.
inline QLabel* MophHeader(const QString& title, QWidget* window) {
    auto* header = new QLabel(title, window);
    header->setObjectName(QStringLiteral("Header"));
    QFont font = header->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    header->setFont(font);
    header->setAlignment(Qt::AlignCenter);
    header->setStyleSheet(QStringLiteral("color: white; background: #1f6f43; padding: 8px;"));
    return header;
}

// The window laid out as its title band over body, at width and the height they need.
inline void LayOutUnderHeader(QWidget& window, QLabel* header, QBoxLayout* body, int width) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(header);
    layout->addLayout(body);
    layout->addStretch();
    window.resize(width, layout->sizeHint().height());
}
