#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// A read-only log of lines kept below a window's first size. While it is out of sight the
// lines wait as text and are laid out only once it shows: writing a line to the log then costs
// next to nothing (laying out a long line of Thai text costs a sizeable part of a request on
// loopback).
class TLogMemo : public QPlainTextEdit {
public:
    explicit TLogMemo(QWidget* parent = nullptr) : QPlainTextEdit(parent) {
        setReadOnly(true);
        setUndoRedoEnabled(false);
    }

    // Adds a line (text may hold line breaks of its own).
    void Append(const QString& text) {
        if (isVisible()) {
            appendPlainText(text);
        } else {
            pending_.append(text);
        }
    }
    // Everything written, one line after the other.
    QString Text() const {
        QStringList lines;
        if (!document()->isEmpty()) {
            lines << toPlainText();
        }
        lines += pending_;
        return lines.join(QLatin1Char('\n'));
    }
    void Clear() {
        pending_.clear();
        clear();
    }

protected:
    void showEvent(QShowEvent* event) override {
        for (const QString& line : std::as_const(pending_)) {
            appendPlainText(line);
        }
        pending_.clear();
        QPlainTextEdit::showEvent(event);
    }

private:
    QStringList pending_;
};
