/*
 * Keeps the values of one window's text fields and check boxes in the program's shared form-state
 * store. The constructor takes a section name that is unique among live bindings, and the
 * destructor hands it back. Controls are registered with their defaults; Restore fills them from
 * the store and Save writes them back. Both reach the store only through the process-wide pointer,
 * so a binding used while that pointer is null falls back to defaults on Restore and writes
 * nothing on Save.
 */
#include "app/FormStateBinding.h"

#include "app/FormStorage.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {
// Not owned here; whoever sets it must clear it before the store is destroyed.
TFormStorage* sharedStorage = nullptr;
}

TFormStorage* SharedFormStorage() {
    return sharedStorage;
}
void SetSharedFormStorage(TFormStorage* storage) {
    sharedStorage = storage;
}

TFormStateBinding::TFormStateBinding(const QString& windowName)
    : section_(AcquireWindowName(windowName)) {}

TFormStateBinding::~TFormStateBinding() {
    ReleaseWindowName(section_);
}

void TFormStateBinding::AddText(QLineEdit* edit, const QString& defaultValue) {
    texts_.append({edit, defaultValue});
}

void TFormStateBinding::AddChecked(QCheckBox* box, bool defaultValue) {
    checks_.append({box, defaultValue});
}

void TFormStateBinding::Restore() {
    TFormStorage* store = SharedFormStorage();
    for (const TextItem& item : texts_) {
        // A QPointer whose field was destroyed reads null and is skipped, in Save as well.
        if (item.edit) {
            const QString key = item.edit->objectName() + QStringLiteral("_Text");
            item.edit->setText(store ? store->ReadString(section_, key, item.defaultValue)
                                     : item.defaultValue);
        }
    }
    for (const CheckItem& item : checks_) {
        if (item.box) {
            const QString key = item.box->objectName() + QStringLiteral("_Checked");
            item.box->setChecked(store ? store->ReadBool(section_, key, item.defaultValue)
                                       : item.defaultValue);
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
    for (const TextItem& item : texts_) {
        if (item.edit) {
            values.append({item.edit->objectName() + QStringLiteral("_Text"), item.edit->text()});
        }
    }
    for (const CheckItem& item : checks_) {
        if (item.box) {
            values.append({item.box->objectName() + QStringLiteral("_Checked"),
                           TFormStorage::BoolText(item.box->isChecked())});
        }
    }
    if (!values.isEmpty()) {
        store->WriteValues(section_, values);
    }
    // Set even when no control was left to write, but not when there is no store: that early
    // return leaves Saved() as it was.
    saved_ = true;
}
