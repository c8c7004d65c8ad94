/*
 * A frameless, stay-on-top patient search dialog. Each change to the search field builds a
 * statement with TPatientSearchStatement, runs it, and loads the rows into TSearchRows for the
 * grid. An event filter on the field sends letters straight into the text and Up/Down to the grid.
 * On key release, Enter accepts, Escape rejects, and any other key shows the current row's
 * birthday and card number. A one-second timer counts idle seconds in FCloseSec; any activity
 * resets the count, and reaching kIdleSeconds closes the dialog. ShowPatientSearch opens the
 * dialog under a field and writes the chosen HN back into it.
 */
#include "lookup/PatientSearchU.h"

#include "data/DSDMu.h"
#include "data/SqlText.h"
#include "lookup/PatientSearchStatement.h"
#include "platform/UiLoop.h"
#include "ui/Handlers.h"
#include "ui/LineEditHelpers.h"
#include "ui/PaintHold.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QDate>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// The controls' fixed geometry in BuildControls is laid out for this size.
const QSize kClientSize(493, 332);
const QColor kSkyBlue(166, 202, 240);
const QColor kPurple(128, 0, 128);
// Father and mother have no packet column, so their cells are always blank.
enum Column { PidColumn, NameColumn, HnColumn, FatherColumn, MotherColumn, ColumnCount };

QRegion RoundedRegion(const QRect& rect, int corners) {
    QPainterPath path;
    // The corners value is the diameter of the rounding, so it is halved to a radius.
    path.addRoundedRect(QRectF(rect), corners / 2.0, corners / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

} // namespace

// The rows of the last search, read from its packet as the grid shows them: loading a result is
// one hand-over, with no copy per cell.
class TSearchRows : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Rows that come and go are inserted and removed, and the rows kept are changed in place,
    // rather than the model reset: a reset makes the grid measure its Thai column titles again
    // and lay itself out anew, which cost a keystroke more than loading the rows did.
    void Reset(TDataPacket packet) {
        // For example, going from 20 rows to 5 with the same columns removes rows 5–19 and then
        // marks rows 0–4 as changed. Going from 0 rows to 20 inserts rows 0–19 and marks nothing.
        const int before = packet_.RowCount();
        const int after = packet.RowCount();
        int columns[ColumnCount] = {-1, -1, -1, -1, -1};
        columns[PidColumn] = packet.IndexOf(QStringLiteral("code"));
        columns[NameColumn] = packet.IndexOf(QStringLiteral("ptname"));
        columns[HnColumn] = packet.IndexOf(QStringLiteral("hn"));
        const bool sameColumns = std::equal(std::begin(columns), std::end(columns), columns_);
        // When the column map changes and rows exist both before and after, kept rows would be
        // reread through a different map. A full reset is used only in this case.
        if (!sameColumns && before > 0 && after > 0) {
            beginResetModel();
            packet_ = std::move(packet);
            std::copy(std::begin(columns), std::end(columns), columns_);
            endResetModel();
            return;
        }
        // An empty packet leaves the previous column map in place.
        if (after > 0) {
            std::copy(std::begin(columns), std::end(columns), columns_);
        }
        if (after < before) {
            // The packet is swapped between begin and end, so the grid sees the new row count
            // exactly when it is told about it.
            beginRemoveRows({}, after, before - 1);
            packet_ = std::move(packet);
            endRemoveRows();
        } else if (after > before) {
            beginInsertRows({}, before, after - 1);
            packet_ = std::move(packet);
            endInsertRows();
        } else {
            packet_ = std::move(packet);
        }
        // Kept rows may now hold other patients, so their cells are reported as changed.
        const int kept = std::min(before, after);
        if (kept > 0) {
            emit dataChanged(index(0, 0), index(kept - 1, ColumnCount - 1));
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : packet_.RowCount();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if ((role != Qt::DisplayRole && role != Qt::EditRole) || !index.isValid()) {
            return {};
        }
        // Maps the grid column to the packet column; -1 gives an empty text.
        const int column = columns_[index.column()];
        return column < 0 ? QString() : packet_.Value(index.row(), column).toString();
    }
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override {
        static const QStringList headers{QStringLiteral("PID"), QStringLiteral("ชื่อผู้ป่วย"),
                                         QStringLiteral("HN"), QStringLiteral("บิดา"),
                                         QStringLiteral("มารดา")};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < ColumnCount) {
            return headers.at(section);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Rows can be selected but not edited.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    TDataPacket packet_;
    // The packet's column for each grid column; -1 for the blank father and mother columns.
    int columns_[ColumnCount] = {-1, -1, -1, -1, -1};
};

TPatientSearchForm::TPatientSearchForm(TDSDM& dm, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), dm_(dm) {
    setObjectName(QStringLiteral("PatientSearchForm"));
    setWindowTitle(QStringLiteral("ค้นหาผู้ป่วย"));
    // The border and mask are drawn for this fixed size.
    setFixedSize(kClientSize);
    QPalette sky = palette();
    sky.setColor(QPalette::Window, kSkyBlue);
    setPalette(sky);
    setAutoFillBackground(true);
    setMouseTracking(true);
    BuildControls();
    setMask(RoundedRegion(QRect(0, 0, width() + 1, height()), RoundCorners));

    // Every change to the text, whether typed or inserted, runs a new search.
    connect(SimpleSearChEdit, &QLineEdit::textChanged, this,
            Handler([this] { SimpleSearChEditChange(); }));
    // Moving the row or changing the rows counts as activity and resets the idle count.
    connect(DBGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { FCloseSec = 0; });
    const auto rowsChanged = [this] { FCloseSec = 0; };
    connect(model_, &QAbstractItemModel::modelReset, this, rowsChanged);
    connect(model_, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(model_, &QAbstractItemModel::dataChanged, this, rowsChanged);
    connect(Office97Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Office97Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(CloseTimer, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
    // The field's key events go through eventFilter before the field sees them.
    SimpleSearChEdit->installEventFilter(this);
    // Counting starts at construction; FCloseSec is reset by the search, key and mouse handlers.
    CloseTimer->start();
}

void TPatientSearchForm::BuildControls() {
    auto* searchBox = new QGroupBox(this);
    searchBox->setGeometry(10, 6, 473, 42);
    auto* searchLabel = new QLabel(QStringLiteral("ค้นหา (ชื่อ)"), searchBox);
    searchLabel->setGeometry(10, 10, 90, 24);
    SimpleSearChEdit = new QLineEdit(searchBox);
    SimpleSearChEdit->setObjectName(QStringLiteral("SimpleSearChEdit"));
    SimpleSearChEdit->setGeometry(104, 9, 125, 26);

    model_ = new TSearchRows(this);
    DBGrid = new QTableView(this);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    DBGrid->setGeometry(10, 54, 473, 210);
    DBGrid->setModel(model_);
    DBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid->verticalHeader()->hide();
    DBGrid->verticalHeader()->setDefaultSectionSize(22);
    // Columns fitted to the grid's width, the name taking what the others leave.
    QHeaderView* header = DBGrid->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header->resizeSection(PidColumn, 80);
    header->resizeSection(HnColumn, 80);
    header->resizeSection(FatherColumn, 60);
    header->resizeSection(MotherColumn, 60);

    CIDLabel = new QLabel(this);
    CIDLabel->setObjectName(QStringLiteral("CIDLabel"));
    CIDLabel->setGeometry(150, 266, 333, 22);
    CIDLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setBold(true);
    CIDLabel->setFont(fixed);
    QPalette purple = CIDLabel->palette();
    purple.setColor(QPalette::WindowText, kPurple);
    CIDLabel->setPalette(purple);

    auto* limitLabel = new QLabel(QStringLiteral("Limit"), this);
    limitLabel->setGeometry(12, 296, 36, 26);
    LimitEdit = new QSpinBox(this);
    LimitEdit->setObjectName(QStringLiteral("LimitEdit"));
    LimitEdit->setGeometry(50, 296, 80, 26);
    // This value becomes the statement's row limit on each search.
    LimitEdit->setRange(1, 10000);
    LimitEdit->setValue(20);
    LimitEdit->setAlignment(Qt::AlignCenter);

    Office97Button1 = new QPushButton(QStringLiteral("ตกลง"), this);
    Office97Button1->setObjectName(QStringLiteral("Office97Button1"));
    Office97Button1->setGeometry(303, 294, 85, 30);
    Office97Button2 = new QPushButton(QStringLiteral("ปิด"), this);
    Office97Button2->setObjectName(QStringLiteral("Office97Button2"));
    Office97Button2->setGeometry(398, 294, 85, 30);

    CloseTimer = new QTimer(this);
    CloseTimer->setObjectName(QStringLiteral("CloseTimer"));
    // Each tick adds one idle second in CloseTimerTimer.
    CloseTimer->setInterval(1000);
}

// Places the dialog next to anchor, gives focus to the search field and runs it modally. The
// result is QDialog::Accepted or Rejected.
int TPatientSearchForm::ShowDialog(QWidget* anchor) {
    aParent = anchor;
    PositDialog();
    SimpleSearChEdit->setFocus();
    return exec();
}

void TPatientSearchForm::PositDialog() {
    if (!aParent) {
        return;
    }
    const QRect anchor(aParent->mapToGlobal(QPoint(0, 0)), aParent->size());
    QScreen* screen = aParent->screen();
    // Without a screen, a 1920×1080 area at the origin is assumed.
    const QRect area = screen ? screen->geometry() : QRect(QPoint(0, 0), QSize(1920, 1080));
    move(SearchDialogPosition(anchor, size(), area));
}

// Opens below the anchor, or above it if the dialog would run past the screen's bottom. Example:
// anchor at (100,1000) height 24, dialog 493×332, screen 1920×1080. Top would be 1026, and
// 1026+332 > 1080, so top becomes 1000−332−2 = 666. If the right edge runs past the screen, the
// dialog ends at the anchor's left edge instead. Positions left of or above the screen are clamped
// to 10 pixels inside it.
QPoint SearchDialogPosition(const QRect& anchor, const QSize& dialog, const QRect& screen) {
    int top = anchor.y() + anchor.height() + 2;
    int left = anchor.x();
    if (top + dialog.height() > screen.y() + screen.height()) {
        top = anchor.y() - dialog.height() - 2;
    }
    if (left + dialog.width() > screen.x() + screen.width()) {
        left = anchor.x() - dialog.width();
    }
    if (top < screen.y()) {
        top = screen.y() + 10;
    }
    if (left < screen.x()) {
        left = screen.x() + 10;
    }
    return {left, top};
}

int TPatientSearchForm::RowCount() const {
    return model_->rowCount();
}

QString TPatientSearchForm::CurrentCode() const {
    const QModelIndex current = DBGrid->currentIndex();
    if (!current.isValid()) {
        return {};
    }
    // The PID column shows the packet's "code" column, which the search statement selects as hn.
    return model_->index(current.row(), PidColumn).data().toString();
}

QString TPatientSearchForm::ChosenHn() const {
    // Empty while a search is running or after one has failed, so no stale row is returned.
    if (!loaded_) {
        return {};
    }
    const QString code = CurrentCode();
    // With no current row, the typed text itself is taken as the HN.
    return code.isEmpty() ? SimpleSearChEdit->text() : code;
}

void TPatientSearchForm::SimpleSearChEditChange() {
    FCloseSec = 0;
    // A newer keystroke overtakes this search: only the newest one's rows (or its error) reach
    // the list.
    UiLoop::Supersede();
    UiLoop::TLookupScope scope;
    const TPatientSearchStatement statement = TPatientSearchStatement::For(
        SimpleSearChEdit->text(), dm_.HnLength, LimitEdit->value(), QDate::currentDate());
    // Kept without its trailing row-limit placeholder.
    SqlText = statement.text;
    const QString limit = QStringLiteral(" limit ?");
    if (SqlText.endsWith(limit)) {
        SqlText.chop(limit.size());
    }
    // The list is closed. While a quick search runs, the dialog's painting is held and the
    // grid keeps the older rows, so the typed letter and the new rows are drawn together once;
    // as soon as the search turns slow, the dialog paints again with the grid emptied.
    loaded_ = false;
    // Keystrokes are handled while the statement runs, so the dialog can be destroyed before the
    // query returns.
    QPointer<TPatientSearchForm> alive(this);
    // Once the query returns, this stays false, so a late slow-search callback no longer empties
    // the grid.
    bool running = true;
    TPaintHold paint(this);
    UiLoop::TQuickHold emptyWhenSlow({}, [this, alive, &running, &scope] {
        if (alive && running && !scope.Superseded()) {
            model_->Reset({});
        }
    });
    TDataPacket packet;
    // If the search is no longer the newest, its error is not passed on and the grid is not
    // changed. The newest search owns the grid.
    try {
        dm_.QueryMainData(statement.text, packet, statement.values);
    } catch (...) {
        running = false;
        // A search for an older text says nothing: the newest search has the list, and its
        // own error if it has one.
        if (alive && !scope.Superseded()) {
            model_->Reset({});
            throw;
        }
        return;
    }
    running = false;
    // Keystrokes handled while the statement ran have started newer searches, which own the
    // list now.
    if (!alive || scope.Superseded()) {
        return;
    }
    Load(std::move(packet));
}

// Selects the first row when there is one, so Enter picks it and the details have a row to read.
void TPatientSearchForm::Load(TDataPacket packet) {
    const bool rows = packet.RowCount() > 0;
    model_->Reset(std::move(packet));
    loaded_ = true;
    FCloseSec = 0;
    if (rows) {
        DBGrid->setCurrentIndex(model_->index(0, PidColumn));
    }
}

void TPatientSearchForm::ShowCurrentDetails() {
    // With nothing loaded or no rows, the label is left as it is.
    if (!loaded_ || RowCount() == 0) {
        return;
    }
    const QString hn = CurrentCode();
    UiLoop::TLookupScope scope;
    QPointer<TPatientSearchForm> alive(this);
    QVariant birthday;
    QVariant cid;
    try {
        // Both reads run in one QueryMainReads call; any failure in either leaves the label
        // unchanged.
        dm_.QueryMainReads([&](TDSDM::TReads& reads) {
            birthday = reads.Value(QStringLiteral("select birthday from patient where hn=?"), {hn});
            cid = reads.Value(
                QStringLiteral("select cardno from ptcardno where hn=? and cardtype=\"01\""), {hn});
        });
    } catch (...) {
        return;
    }
    // The operator may have typed or moved on while the details were read.
    if (!alive || scope.Superseded() || CurrentCode() != hn) {
        return;
    }
    // Only the date part is used, so "1985-03-14 00:00:00" reads as 1985-03-14. A NULL or
    // unparsable birthday leaves the label unchanged.
    const QDate birth = QDate::fromString(birthday.toString().left(10), Qt::ISODate);
    if (!birth.isValid()) {
        return;
    }
    CIDLabel->setText(FormatDateText(QStringLiteral("dd-mm-eeee"), birth) + QStringLiteral(" : ") +
                      cid.toString());
}

void TPatientSearchForm::CloseTimerTimer() {
    ++FCloseSec;
    // The dialog closes only while visible; activity anywhere resets FCloseSec to 0.
    if (FCloseSec >= kIdleSeconds && isVisible()) {
        reject();
    }
}

namespace {

// A key that only types its text: printable, with no Ctrl, Alt or Meta held.
bool TypesText(const QKeyEvent* key) {
    // For example, Shift+a ("A") types text, Ctrl+A does not, and Enter's "\r" is not printable.
    if (key->text().isEmpty() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        return false;
    }
    const QString text = key->text();
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

bool TPatientSearchForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only key events of the search field are handled here; all other events take the dialog's
    // normal path.
    if (watched != SimpleSearChEdit || (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
                                        type != QEvent::ShortcutOverride)) {
        return QDialog::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // A letter belongs to the search text, never to a shortcut.
        if (TypesText(key)) {
            // Accepting the override keeps shortcuts from taking the key, so it arrives as a
            // KeyPress below.
            event->accept();
            return true;
        }
        return false;
    }
    if (type == QEvent::KeyPress) {
        FCloseSec = 0;
        // Typing clears the details of the previously shown row.
        if (!CIDLabel->text().isEmpty()) {
            CIDLabel->clear();
        }
        if (TypesText(key) && !SimpleSearChEdit->isReadOnly()) {
            // Straight into the text, as the field would put it: the field first compares each
            // key with every one of its standard shortcuts, which cost a keystroke as much as
            // building its statement.
            SimpleSearChEdit->insert(key->text());
            return true;
        }
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            // The grid moves its row; the focus stays here.
            QKeyEvent move(QEvent::KeyPress, key->key(), key->modifiers(), key->text(),
                           key->isAutoRepeat());
            QCoreApplication::sendEvent(DBGrid, &move);
            // Leaves the cursor at the end of the text without selecting anything.
            SimpleSearChEdit->end(false);
            return true;
        }
        // Enter and Escape act when they are let go, not as the dialog's own keys.
        return IsEnter(key->key()) || key->key() == Qt::Key_Escape;
    }
    // From here on the event is a key release.
    if (IsEnter(key->key())) {
        accept();
        return true;
    }
    const bool escape = key->key() == Qt::Key_Escape;
    // Every release other than Enter shows the details of the current row, including the release
    // of Up or Down after moving.
    ShowCurrentDetails();
    if (escape) {
        reject();
    }
    // Only Escape's release is swallowed; other releases still reach the field.
    return escape;
}

void TPatientSearchForm::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel offset puts the one-pixel pen on whole pixels inside the mask.
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0), RoundCorners / 2.0,
                            RoundCorners / 2.0);
}

void TPatientSearchForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The mask is recomputed whenever the size changes, so it always matches the drawn border.
    setMask(RoundedRegion(QRect(0, 0, width() + 1, height()), RoundCorners));
}

// The dialog's own surface is its caption: a press there drags the window.
void TPatientSearchForm::mousePressEvent(QMouseEvent* event) {
    FCloseSec = 0;
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The offset is taken from the frame's top-left, so move() keeps the pointer at the same
        // spot on the window.
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void TPatientSearchForm::mouseMoveEvent(QMouseEvent* event) {
    FCloseSec = 0;
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void TPatientSearchForm::mouseReleaseEvent(QMouseEvent* event) {
    FCloseSec = 0;
    // Dragging stops on the release of any button.
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

// Opens the search under field and, if an HN is chosen, writes it into the field. The field is
// watched through a QPointer because it can be destroyed while the dialog runs.
void ShowPatientSearch(TDSDM& dm, QLineEdit* field) {
    QPointer<QLineEdit> target(field);
    QString hn;
    {
        // The form is destroyed at the end of this block, before the field is written.
        auto form = std::make_unique<TPatientSearchForm>(dm, field ? field->window() : nullptr);
        if (form->ShowDialog(field) == QDialog::Accepted) {
            hn = form->ChosenHn();
        }
    }
    // A blank or whitespace-only choice leaves the field unchanged.
    if (hn.trimmed().isEmpty() || !target) {
        return;
    }
    target->setText(hn);
    // setText can run the field's own handlers, which may delete it, so it is checked again.
    if (!target) {
        return;
    }
    target->end(false);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // The field also receives a Right key press, as if it had been typed, after the cursor is
    // moved to the end.
    QCoreApplication::sendEvent(target, &right);
}
