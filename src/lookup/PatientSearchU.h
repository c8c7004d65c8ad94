#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;
class TDSDM;
struct TDataPacket;
class TSearchRows;

// The patient search pop-up: finds patients by name or HN as the operator types and hands the
// chosen HN back. Opened only through ShowPatientSearch.
//
// Every change of the search text runs a new search. A search lets events run while it waits
// for the server, so the next keystroke may start a newer search inside it, which overtakes the
// older one: only the newest one's rows (or its error) reach the list.
class TPatientSearchForm : public QDialog {
public:
    explicit TPatientSearchForm(TDSDM& dm, QWidget* parent = nullptr);

    // Places the dialog against anchor (the field that opened it), shows it modally and returns
    // QDialog::Accepted or QDialog::Rejected.
    int ShowDialog(QWidget* anchor);

    QWidget* aParent = nullptr; // the field the dialog is anchored to
    int RoundCorners = 20;      // corner size of the outline
    int FCloseSec = 0;          // seconds without activity; the dialog closes at kIdleSeconds
    QString SqlText;            // the last search statement's fixed text, without its limit
    static constexpr int kIdleSeconds = 60;

    QLineEdit* SimpleSearChEdit;
    QTableView* DBGrid;
    QLabel* CIDLabel;
    QSpinBox* LimitEdit;
    QPushButton* Office97Button1; // OK
    QPushButton* Office97Button2; // close
    QTimer* CloseTimer;

    // A search has loaded the list (a failed search leaves it unloaded and empty).
    bool ListLoaded() const { return loaded_; }
    int RowCount() const;
    // The current row's code (the HN); empty without a current row.
    QString CurrentCode() const;
    // What OK hands back: the current row's code, the typed text when the list is loaded but
    // gives no code, empty when no search has loaded a list.
    QString ChosenHn() const;

    // A new search for the search text.
    void SimpleSearChEditChange();
    // The current row's birth date and citizen ID in CIDLabel; errors leave it as it is.
    void ShowCurrentDetails();
    // One tick of CloseTimer.
    void CloseTimerTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void BuildControls();
    void PositDialog();
    void Load(TDataPacket packet);

    TDSDM& dm_;
    TSearchRows* model_;
    bool loaded_ = false;
    QPoint dragOffset_;
    bool dragging_ = false;
};

// Where the search dialog of the given size opens for an anchor field (its rectangle in screen
// coordinates) on the screen with the given geometry: just under the field with the left edges
// aligned; above the field when it would pass the screen's bottom; to the field's left when it
// would pass the screen's right edge; 10 pixels in from a top or left edge it would pass.
QPoint SearchDialogPosition(const QRect& anchor, const QSize& dialog, const QRect& screen);

// Opens the search for field. After OK with an HN that is not blank, the HN is written into the
// field (its change handling runs), the caret goes to its end and the field is sent a Right
// arrow key press, which its own key handling sees. On Cancel, or with nothing chosen, the
// field is left as it was.
void ShowPatientSearch(TDSDM& dm, QLineEdit* field);
