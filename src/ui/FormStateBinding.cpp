#include "ui/FormStateBinding.h"

#include "platform/FormStorage.h"
#include "ui/Handlers.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>

namespace {
TFormStorage* sharedStorage = nullptr;

QString KeyOf(const TStoredControl& control) {
    return control.edit ? control.edit->objectName() + QStringLiteral("_Text")
                        : control.box->objectName() + QStringLiteral("_Checked");
}

} // namespace

TStoredControl::TStoredControl(QLineEdit* edit, const QString& defaultValue)
    : edit(edit), textDefault(defaultValue) {}
TStoredControl::TStoredControl(QCheckBox* box, bool defaultValue)
    : box(box), checkedDefault(defaultValue) {}

TFormStorage* SharedFormStorage() {
    return sharedStorage;
}
void SetSharedFormStorage(TFormStorage* storage) {
    sharedStorage = storage;
}

TFormStateBinding::TFormStateBinding(QWidget* window, const QString& windowName,
                                     std::initializer_list<TStoredControl> controls, TFile file)
    : window_(window), section_(AcquireWindowName(windowName)), controls_(controls), file_(file) {
    window->installEventFilter(this);
}

TFormStateBinding::~TFormStateBinding() {
    if (shown_ && !saved_) {
        try {
            Save();
        } catch (const std::exception&) {
            // nothing more can be done while the window goes away
        }
    }
    ReleaseWindowName(section_);
}

bool TFormStateBinding::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            // A file that cannot be read is said; the options keep their defaults.
            RunHandler([this] { Restore(); });
        } else if (event->type() == QEvent::Hide && shown_ && !event->spontaneous()) {
            // Closed, by whatever way (a minimised window is hidden spontaneously): the window
            // goes whatever happens to its options, so a file that cannot be written is said,
            // not thrown out of the close.
            RunHandler([this] { Save(); });
        }
    }
    return QObject::eventFilter(watched, event);
}

void TFormStateBinding::Restore() {
    TFormStorage* store = SharedFormStorage();
    for (const TStoredControl& control : controls_) {
        if (control.edit) {
            control.edit->setText(
                store ? store->ReadString(section_, KeyOf(control), control.textDefault)
                      : control.textDefault);
        } else if (control.box) {
            control.box->setChecked(
                store ? store->ReadBool(section_, KeyOf(control), control.checkedDefault)
                      : control.checkedDefault);
        }
    }
    saved_ = false;
}

void TFormStateBinding::Save() {
    TFormStorage* store = SharedFormStorage();
    if (!store) {
        return;
    }
    // One write for the whole window, so a file that cannot be written keeps all of its
    // previous values rather than some of each.
    QList<std::pair<QString, QString>> values;
    for (const TStoredControl& control : controls_) {
        if (control.edit) {
            values.append({KeyOf(control), control.edit->text()});
        } else if (control.box) {
            values.append({KeyOf(control), TFormStorage::BoolText(control.box->isChecked())});
        }
    }
    if (!values.isEmpty()) {
        if (file_ == TFile::OwnerOnly) {
            RestrictFormStateFile(store->WriteFileName());
        }
        store->WriteValues(section_, values);
    }
    saved_ = true;
}
