#pragma once

#include <QLineEdit>
#include <QString>

// Shared by the windows whose fields run a rule on every change of their text.

// Enter on either keyboard block.
inline bool IsEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Writing the text a field already holds is no change, so its rule does not run.
inline void SetText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) {
        edit->setText(text);
    }
}
