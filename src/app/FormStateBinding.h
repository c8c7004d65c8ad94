#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QCheckBox;
class QLineEdit;
class QWidget;
class TFormStorage;

// The form-state store the whole program shares, owned by the main window. Null until the
// main window exists.
TFormStorage* SharedFormStorage();
void SetSharedFormStorage(TFormStorage* storage);

// The stored values of one window: restored before its first show, saved when it closes.
// The section is the window's name, "_1" and so on for a second instance alive at once.
class TFormStateBinding {
public:
    explicit TFormStateBinding(const QString& windowName);
    ~TFormStateBinding();
    TFormStateBinding(const TFormStateBinding&) = delete;
    TFormStateBinding& operator=(const TFormStateBinding&) = delete;

    const QString& Section() const { return section_; }

    // A text field's "Text" and a check box's "Checked", under the control's object name.
    void AddText(QLineEdit* edit, const QString& defaultValue);
    void AddChecked(QCheckBox* box, bool defaultValue);

    // Both throw EVarnelError when the form-state file cannot be read or written, naming it;
    // after a failed Save the file holds the window's previous values and Saved() is false.
    void Restore();
    void Save();
    bool Saved() const { return saved_; }

private:
    struct TextItem {
        QPointer<QLineEdit> edit;
        QString defaultValue;
    };
    struct CheckItem {
        QPointer<QCheckBox> box;
        bool defaultValue;
    };
    QString section_;
    QList<TextItem> texts_;
    QList<CheckItem> checks_;
    bool saved_ = false;
};
