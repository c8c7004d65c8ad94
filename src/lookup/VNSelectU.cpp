/*
 * Shows one patient's visits in a grid and hands back the VN of the chosen row. On each Load,
 * TVisitModel matches its fixed grid columns to packet columns by field name, then draws a running
 * number, a formatted visit date that is highlighted when it is today, and the other fields as
 * text. The dialog loads on every show that the code starts: FormShow empties everything, asks
 * TVisitList for the visits and the name, then fills the grid, footer and fields. OK (the button,
 * or Enter in the grid) reads the current row's vn, limited to today's visits when the box is
 * ticked; Cancel (the button or a bare Escape) empties fVN_.
 */
#include "lookup/VNSelectU.h"

#include "data/SqlText.h"
#include "platform/Report.h"
#include "ui/Handlers.h"
#include "ui/LineEditHelpers.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

// The loaded visits as the grid shows them: the running number first, then the visit's fields.
class TVisitModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Resets the whole model, then looks up each grid column's field name in the new packet once,
    // so data() uses a stored index for every cell. A field the statement does not return maps to
    // -1 and its cells stay empty; the running-number column always maps to -1.
    void Load(TDataPacket visits) {
        beginResetModel();
        visits_ = std::move(visits);
        columns_.clear();
        for (const Column& column : kColumns) {
            columns_ << (column.field ? visits_.IndexOf(QString::fromLatin1(column.field)) : -1);
        }
        endResetModel();
    }

    // A field of a loaded row by name; null when the row or the column is not there.
    QVariant Field(int row, const QString& name) const {
        const int column = visits_.IndexOf(name);
        // OK passes row -1 when the grid has no current row; that lands here and gives a null
        // value.
        if (row < 0 || row >= visits_.RowCount() || column < 0) {
            return {};
        }
        return visits_.Value(row, column);
    }

    static int Width(int column) { return kColumns[column].width; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : visits_.RowCount();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        // Always the fixed kColumns entries, however many columns the packet holds.
        return parent.isValid() ? 0 : static_cast<int>(std::size(kColumns));
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= columnCount()) {
            return {};
        }
        const Column& column = kColumns[section];
        // A column without a caption is headed by its field name, for example vsttime.
        return column.caption ? QString::fromUtf8(column.caption)
                              : QString::fromLatin1(column.field);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
            return {};
        }
        if (role == Qt::TextAlignmentRole) {
            // numbers to the right: the running number and the money owed
            const bool number = index.column() == 0 || index.column() == columnCount() - 1;
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (number ? Qt::AlignRight : Qt::AlignLeft));
        }
        if (index.column() == 0) {
            // Row 0 shows 1 and row 1 shows 2; every other role of this column gives nothing.
            return role == Qt::DisplayRole ? QVariant(index.row() + 1) : QVariant();
        }
        const int field = columns_.value(index.column(), -1);
        if (field < 0) {
            return {};
        }
        const QVariant value = visits_.Value(index.row(), field);
        const bool isDate = index.column() == kDateColumn;
        switch (role) {
        case Qt::DisplayRole:
            if (isDate) {
                // Only the first ten characters are parsed, so a date-and-time text still reads as
                // a date. Text that does not parse is shown as it is.
                const QDate day = QDate::fromString(value.toString().left(10), Qt::ISODate);
                return day.isValid() ? FormatDateText(QStringLiteral("dd/mm/eeee"), day)
                                     : value.toString();
            }
            return value.isNull() ? QVariant() : QVariant(value.toString());
        case Qt::BackgroundRole:
            // The visit on the current day gets a blue cell with white text. currentDate is read
            // each time a cell is drawn, so the highlight follows the clock.
            if (isDate && TVisitList::IsDay(value, QDate::currentDate())) {
                return QBrush(Qt::blue);
            }
            return {};
        case Qt::ForegroundRole:
            if (isDate && TVisitList::IsDay(value, QDate::currentDate())) {
                return QBrush(Qt::white);
            }
            return {};
        default:
            return {};
        }
    }

private:
    struct Column {
        const char* caption; // null: the field's name
        const char* field;   // null: the running number
        int width;
    };
    // The grid column whose cells are parsed and highlighted as dates; kColumns[1] holds vstdate.
    static constexpr int kDateColumn = 1;
    // The order here is the grid's column order, and the widths are the pixels BuildControls sets.
    // data() right-aligns the last entry as a number, so remain_money has to stay last.
    static constexpr Column kColumns[] = {
        {"ลำดับ", nullptr, 45},       {"วันที่", "vstdate", 85},          {nullptr, "vsttime", 60},
        {nullptr, "pttype", 29},     {nullptr, "pttypename", 188},    {nullptr, "pttypeno", 128},
        {"แผนก", "spclty_name", 89}, {"ค้างชำระ", "remain_money", 87},
    };

    TDataPacket visits_;
    QList<int> columns_; // per grid column, the packet's column (-1: none)
};

// CustomizeWindowHint with only WindowTitleHint gives a title bar without a close button, so the
// dialog is closed through OK, Cancel or Escape.
TVNSelectForm::TVNSelectForm(TDSDM& dm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), visits_(dm),
      model_(new TVisitModel(this)) {
    setObjectName(QStringLiteral("VNSelectForm"));
    setWindowTitle(QStringLiteral("Select Visit Number"));
    setModal(true);
    BuildControls();
    // A starting size only; showEvent later centres the frame on the screen.
    resize(744, 444);

    connect(SeSkinButton2, &QPushButton::clicked, this, Handler([this] { SeSkinButton2Click(); }));
    connect(SeSkinButton1, &QPushButton::clicked, this, Handler([this] { SeSkinButton1Click(); }));
    // The filter lets eventFilter take Enter from the grid before the grid's own key handling sees
    // it.
    dxDBGrid1->installEventFilter(this);
}

TVNSelectForm::~TVNSelectForm() = default;

void TVNSelectForm::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header band: the caption in large white letters, an empty picture at the right.
    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("HeaderBand"));
    band->setFixedHeight(88);
    band->setAutoFillBackground(true);
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, QColor(0x1f, 0x5f, 0x9f));
    bandPalette.setColor(QPalette::WindowText, Qt::white);
    band->setPalette(bandPalette);
    HeaderLabel = new QLabel(QStringLiteral(" เลือก Visit"), band);
    HeaderLabel->setObjectName(QStringLiteral("HeaderLabel"));
    QFont headerFont(QStringLiteral("Angsana New"));
    headerFont.setPixelSize(43);
    headerFont.setBold(true);
    HeaderLabel->setFont(headerFont);
    auto* picture = new QLabel(band);
    picture->setObjectName(QStringLiteral("HeaderPicture"));
    picture->setFixedSize(88, 88);
    auto* bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(8, 0, 0, 0);
    bandRow->addWidget(HeaderLabel, 1);
    bandRow->addWidget(picture);
    layout->addWidget(band);

    // The patient: HN and name, read only.
    auto* patient = new QWidget(this);
    patient->setObjectName(QStringLiteral("PatientPanel"));
    SeSkinEdit2 = new QLineEdit(patient);
    SeSkinEdit2->setObjectName(QStringLiteral("SeSkinEdit2"));
    SeSkinEdit2->setReadOnly(true);
    SeSkinEdit2->setFixedWidth(120);
    SeSkinEdit1 = new QLineEdit(patient);
    SeSkinEdit1->setObjectName(QStringLiteral("SeSkinEdit1"));
    SeSkinEdit1->setReadOnly(true);
    auto* patientRow = new QHBoxLayout(patient);
    patientRow->setContentsMargins(8, 6, 8, 6);
    patientRow->addWidget(new QLabel(QStringLiteral("PID"), patient));
    patientRow->addWidget(SeSkinEdit2);
    patientRow->addSpacing(12);
    patientRow->addWidget(new QLabel(QStringLiteral("ชื่อผู้ป่วย"), patient));
    patientRow->addWidget(SeSkinEdit1, 1);
    layout->addWidget(patient);

    // The grid, whole rows, one current row.
    dxDBGrid1 = new QTableView(this);
    dxDBGrid1->setObjectName(QStringLiteral("dxDBGrid1"));
    dxDBGrid1->setModel(model_);
    dxDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    dxDBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    dxDBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dxDBGrid1->verticalHeader()->hide();
    dxDBGrid1->horizontalHeader()->setStretchLastSection(true);
    dxDBGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Widths come from kColumns, and the stretch setting lets the last column fill the remaining
    // width.
    for (int column = 0; column < model_->columnCount(); ++column) {
        dxDBGrid1->setColumnWidth(column, TVisitModel::Width(column));
    }
    layout->addWidget(dxDBGrid1, 1);

    // The footer: the count of rows under the first column.
    dxDBGrid1Footer = new QLabel(QStringLiteral("0"), this);
    dxDBGrid1Footer->setObjectName(QStringLiteral("dxDBGrid1Footer"));
    // The same width as the running-number column, so the count sits under that column.
    dxDBGrid1Footer->setFixedWidth(TVisitModel::Width(0));
    dxDBGrid1Footer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dxDBGrid1Footer->setFrameShape(QFrame::Panel);
    dxDBGrid1Footer->setFrameShadow(QFrame::Sunken);
    auto* footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->addWidget(dxDBGrid1Footer);
    footerRow->addStretch(1);
    layout->addLayout(footerRow);

    // The bottom panel: the day box on the left, OK and Cancel on the right.
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("BottomPanel"));
    VisitInDayCheck = new QCheckBox(QStringLiteral("เลือกได้เฉพาะผู้ที่มาในวัน"), bottom);
    VisitInDayCheck->setObjectName(QStringLiteral("VisitInDayCheck"));
    SeSkinButton2 = new QPushButton(QStringLiteral("ตกลง"), bottom);
    SeSkinButton2->setObjectName(QStringLiteral("SeSkinButton2"));
    SeSkinButton1 = new QPushButton(QStringLiteral("ยกเลิก"), bottom);
    SeSkinButton1->setObjectName(QStringLiteral("SeSkinButton1"));
    // Enter belongs to the grid's OK, never to a button that merely is the default.
    for (QPushButton* button : {SeSkinButton2, SeSkinButton1}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setMinimumWidth(90);
    }
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(8, 6, 8, 8);
    bottomRow->addWidget(VisitInDayCheck);
    bottomRow->addStretch(1);
    bottomRow->addWidget(SeSkinButton2);
    bottomRow->addWidget(SeSkinButton1);
    layout->addWidget(bottom);
}

void TVNSelectForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show, such as the window system restoring the dialog, neither moves it nor
    // reloads; only the show that exec starts does.
    if (event->spontaneous()) {
        return;
    }
    // Falls back to the primary screen when the dialog has no screen yet; with no screen at all
    // the position is left alone.
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    dxDBGrid1->setFocus();
    // FormShow runs inside RunHandler, and loaded_ is set only after RunHandler returns, so per
    // Loaded() it also ends true when the load failed and the failure was reported.
    RunHandler([this] { FormShow(); });
    loaded_ = true;
}

void TVNSelectForm::FormShow() {
    // Nothing of an earlier load stays: a failing statement leaves the list and fields empty.
    loaded_ = false;
    ShowRows({});
    SeSkinEdit1->clear();
    SeSkinEdit2->clear();

    // Both reads finish before anything is filled. If the name query throws, the visits already
    // read are dropped and the list stays empty as well.
    TDataPacket visits = visits_.Visits(fHN_);
    const QString name = visits_.PatientName(fHN_);
    ShowRows(std::move(visits));
    SeSkinEdit1->setText(name);
    SeSkinEdit2->setText(fHN_);
}

void TVNSelectForm::ShowRows(TDataPacket visits) {
    model_->Load(std::move(visits));
    dxDBGrid1Footer->setText(QString::number(model_->rowCount()));
    if (model_->rowCount() > 0) {
        // The statement orders newest first, so the current row starts at the latest visit; an
        // empty list leaves no current row.
        dxDBGrid1->setCurrentIndex(model_->index(0, 0));
    }
}

void TVNSelectForm::SeSkinButton2Click() {
    // Without a current row, row is -1 and Field returns null values.
    const int row = dxDBGrid1->currentIndex().isValid() ? dxDBGrid1->currentIndex().row() : -1;
    // With the box ticked, a visit on another day, or no row at all, is refused with a message and
    // the dialog stays open.
    if (VisitInDayCheck->isChecked() &&
        !TVisitList::IsDay(model_->Field(row, QStringLiteral("vstdate")), QDate::currentDate())) {
        ShowMessage(QStringLiteral("Invalid vn selected"));
        return;
    }
    // With the box unticked and no row, fVN_ becomes empty and the dialog is still accepted.
    fVN_ = model_->Field(row, QStringLiteral("vn")).toString();
    accept();
}

void TVNSelectForm::SeSkinButton1Click() {
    // Cleared so that a caller reading fVN_ after Cancel never sees a value left from an earlier
    // OK.
    fVN_.clear();
    reject();
}

void TVNSelectForm::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape cancels here, and it does so through SeSkinButton1Click so fVN_ is
    // cleared; every other key goes on to QDialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        RunHandler([this] { SeSkinButton1Click(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TVNSelectForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dxDBGrid1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // IsEnter decides which keys count; returning true keeps the grid from acting on them.
        if (IsEnter(key)) {
            RunHandler([this] { SeSkinButton2Click(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
