#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <initializer_list>

class QCheckBox;
class QLineEdit;
class QWidget;
class TFormStorage;

// The form-state store the whole program shares, owned by the main window. Null until the
// main window exists.
TFormStorage* SharedFormStorage();
void SetSharedFormStorage(TFormStorage* storage);

// One stored value of a window: a text field's "Text" or a check box's "Checked", kept under
// the control's object name, with the value it takes when nothing is stored.
struct TStoredControl {
    TStoredControl(QLineEdit* edit, const QString& defaultValue);
    TStoredControl(QCheckBox* box, bool defaultValue);

    QPointer<QLineEdit> edit;
    QPointer<QCheckBox> box;
    QString textDefault;
    bool checkedDefault = false;
};

// The stored values of one window, restored when it is first shown (before its own show
// handler runs) and saved when it closes (or, when it was never closed, as it goes away). The
// section is the window's name, "_1" and so on for a second instance alive at once. A file that
// cannot be read or written is said in a message; the window opens and closes all the same.
class TFormStateBinding : public QObject {
public:
    enum class TFile { Shared, OwnerOnly };

    // owner: file OwnerOnly makes the form-state file readable and writable by its owner only
    // before a save, for a window whose values are secret.
    TFormStateBinding(QWidget* window, const QString& windowName,
                      std::initializer_list<TStoredControl> controls, TFile file = TFile::Shared);
    ~TFormStateBinding() override;

    const QString& Section() const { return section_; }

    // Both throw EVarnelError when the form-state file cannot be read or written, naming it;
    // after a failed Save the file holds the window's previous values and Saved() is false.
    void Restore();
    void Save();
    bool Saved() const { return saved_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QString section_;
    QList<TStoredControl> controls_;
    TFile file_;
    bool shown_ = false;
    bool saved_ = false;
};
