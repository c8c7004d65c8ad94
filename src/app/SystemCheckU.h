#pragma once

#include "data/SystemCheck.h"
#include "platform/Checklist.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// "ตรวจสอบระบบ / System check": the desk's checklist in a window. The checks run on a thread of
// their own; each item shows as it is done, and the window's thread never waits for them. A
// window closed before the checks end stops them after the item under way.
class TSystemCheck_f : public QDialog {
    Q_OBJECT
public:
    // run makes the checklist, calling progress with each item; it runs off the window's thread.
    using TRun = std::function<TChecklist(TChecklist::TProgress progress)>;
    explicit TSystemCheck_f(TRun run, QWidget* parent = nullptr);
    ~TSystemCheck_f() override;

    // Starts the checks; does nothing while they run.
    void Start();
    bool Running() const { return running_; }
    // Stops the checks of every window after their items under way and waits for them: for the
    // program's end, once no window is left to paint.
    static void StopAll();
    // The list as shown so far.
    QString Text() const;

    QLabel* statusLabel;
    QProgressBar* progress;
    QPlainTextEdit* listMemo;
    QPushButton* againButton;
    QPushButton* closeButton;

signals:
    void Finished(bool passed);

private:
    struct TAlive;
    void ItemDone(const TCheckItem& item);
    void AllDone(const TChecklist& list);

    TRun run_;
    std::shared_ptr<TAlive> alive_;
    bool running_ = false;
    int items_ = 0;
};
