/*
 * Dialog where the user enters the database connection and a folder path. The constructor builds
 * the widgets with fixed defaults and then calls FormCreate, which replaces those defaults with
 * the values in the data module's current settings file. On each show, showEvent overwrites the
 * folder field with the temp folder and centres the dialog. Connect encrypts the password, writes
 * the settings file, points the data module at that file, checks the connection and accepts. Close
 * raises the caller's flag and rejects.
 */
#include "app/Connecting_u.h"

#include "data/ConnectionSettings.h"
#include "data/DSDMu.h"
#include "data/StoredPassword.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "platform/Report.h"
#include "ui/Handlers.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

// closeRequest is held by reference, so the caller's bool must outlive the dialog. The flags give
// a title bar with no close button, keep the dialog on top and fix its size on Windows.
TConnecting_F::TConnecting_F(TDSDM& dm, bool& closeRequest, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      dm_(dm), closeRequest_(closeRequest) {
    setObjectName(QStringLiteral("Connecting_F"));
    setWindowTitle(QStringLiteral("Connecting"));

    auto* header = new QLabel(QStringLiteral("Connection Setting"), this);
    header->setObjectName(QStringLiteral("header"));
    QFont headerFont = header->font();
    headerFont.setBold(true);
    headerFont.setPointSizeF(headerFont.pointSizeF() * 1.3);
    header->setFont(headerFont);

    auto* database = new QGroupBox(QStringLiteral("ฐาน Tavix / Tavix PCU"), this);
    host_tavix = new QLineEdit(QStringLiteral("127.0.0.1"), database);
    db_tavix = new QLineEdit(QStringLiteral("hos"), database);
    user_tavix = new QLineEdit(QStringLiteral("sa"), database);
    password_tavix = new QLineEdit(database);
    password_tavix->setEchoMode(QLineEdit::Password);
    port_tavix = new QSpinBox(database);
    port_tavix->setRange(0, 65535);
    port_tavix->setValue(3306);
    port_tavix->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // Each pair becomes one grid row, with the label in column 0 and the field in column 1, so
    // HOST lands on row 0 and PORT on row 4.
    const std::pair<const char*, QWidget*> rows[] = {{"HOST", host_tavix},
                                                     {"DB", db_tavix},
                                                     {"User", user_tavix},
                                                     {"Pass", password_tavix},
                                                     {"PORT", port_tavix}};
    auto* grid = new QGridLayout(database);
    int row = 0;
    for (const auto& [label, field] : rows) {
        grid->addWidget(new QLabel(QString::fromLatin1(label), database), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    host_tavix->setObjectName(QStringLiteral("host_tavix"));
    db_tavix->setObjectName(QStringLiteral("db_tavix"));
    user_tavix->setObjectName(QStringLiteral("user_tavix"));
    password_tavix->setObjectName(QStringLiteral("password_tavix"));
    port_tavix->setObjectName(QStringLiteral("port_tavix"));

    cxButton1 = new QPushButton(QStringLiteral("เชื่อมต่อ"), this);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    // Enter triggers the connect button. Close has auto-default turned off, so focus on it never
    // makes it take Enter.
    cxButton1->setDefault(true);
    cxButton2 = new QPushButton(QStringLiteral("Close"), this);
    cxButton2->setObjectName(QStringLiteral("cxButton2"));
    cxButton2->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cxButton1);
    buttons->addWidget(cxButton2);
    buttons->addStretch();

    auto* defaults = new QGroupBox(QStringLiteral("กำหนดค่าเริ่มต้น"), this);
    url_api = new QLineEdit(defaults);
    url_api->setObjectName(QStringLiteral("url_api"));
    auto* folderRow = new QHBoxLayout(defaults);
    folderRow->addWidget(new QLabel(QStringLiteral("ตำแหน่งโฟรเดอร์ Felthorn"), defaults));
    folderRow->addWidget(url_api, 1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(database, 1);
    middle->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addLayout(middle);
    layout->addWidget(defaults);
    setMinimumWidth(420);

    connect(cxButton1, &QPushButton::clicked, this, Handler([this] { cxButton1Click(); }));
    connect(cxButton2, &QPushButton::clicked, this, Handler([this] { cxButton2Click(); }));

    // Runs last because it fills fields that must already exist.
    FormCreate();
}

void TConnecting_F::FormCreate() {
    // Without a settings file every key reads its default, which the fields already show.
    TConnectionSettings settings;
    // Only EVarnelError is caught here. Any other exception leaves the constructor and the dialog
    // is never built.
    try {
        settings = ReadConnectionSettings(dm_.brenk_ini_file);
    } catch (const EVarnelError& e) {
        // The dialog is where a broken settings file gets mended: it opens with the defaults.
        ShowMessage(e.Message());
    }
    password_tavix->setText(settings.password);
    user_tavix->setText(settings.user);
    host_tavix->setText(settings.host);
    db_tavix->setText(settings.database);
    port_tavix->setValue(settings.port);
    // The dialog does not keep this value: showEvent replaces it with the temp folder before the
    // dialog appears.
    url_api->setText(settings.urlApi);
}

void TConnecting_F::showEvent(QShowEvent* event) {
    // The base showEvent runs afterwards, so the field is already filled when the dialog becomes
    // visible.
    url_api->setText(TempFolderPath());
    QDialog::showEvent(event);
    if (const QScreen* shown = screen()) {
        // Centres on the screen the dialog is on. For example, a 1920×1080 screen at the origin
        // and a 420×300 dialog give the position (960−210, 540−150) = (750, 390).
        move(shown->geometry().center() - QPoint(width() / 2, height() / 2));
    }
}

void TConnecting_F::cxButton1Click() {
    TConnectionSettings settings;
    settings.host = host_tavix->text();
    settings.user = user_tavix->text();
    settings.database = db_tavix->text();
    settings.password = password_tavix->text();
    settings.port = port_tavix->value();
    settings.urlApi = url_api->text();
    // The password is changed in place, so this must come before the settings are written.
    EncryptPassword(settings.password); // a password that cannot be stored changes nothing
    const QString file = WritableFilePath(QStringLiteral("Varnel-WIN32.ini"));
    WriteConnectionSettings(file, settings);
    // The data module is switched to the file just written, so the check below reads these
    // settings.
    dm_.brenk_ini_file = file;
    dm_.CheckConnection_brenk();
    accept();
}

void TConnecting_F::cxButton2Click() {
    // The flag is set before reject so the caller sees it as soon as the dialog's exec returns.
    closeRequest_ = true;
    reject();
}
