#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

// The system check's list: one item per thing a desk or board server needs, with what was found,
// and for an item that failed why and what to do, in Thai and English. Shared by the printed
// list, its JSON and the desk's window. Nothing in it may name a password, a token or a patient.

struct TBilingual {
    QString th;
    QString en;
    bool IsEmpty() const { return th.isEmpty() && en.isEmpty(); }
};

enum class TCheckState { Pass, Warn, Fail };

struct TCheckItem {
    QString id;    // stable, for scripts: "database.reachable"
    QString group; // "Settings", "Database", "Speech", "MOPH", "Board"
    TBilingual label;
    TCheckState state = TCheckState::Pass;
    QString detail;    // what was found: a file, a version, a time
    TBilingual reason; // why it failed or warns
    TBilingual action; // what to do about it
    qint64 ms = -1;    // how long the item took; -1 when not timed
};

// An item that did not pass: thrown by a check, caught by TChecklist::Run.
struct TCheckFailure {
    TBilingual reason;
    TBilingual action;
    TCheckState state = TCheckState::Fail;
    QString detail = {};
};

class TChecklist {
public:
    // Returns whether to go on: false skips the items not yet begun (a window that closed).
    using TProgress = std::function<bool(const TCheckItem& item)>;

    TChecklist() = default;
    TChecklist(const QString& program, const QString& settingsFile, TProgress progress = {})
        : program(program), settingsFile(settingsFile), progress_(std::move(progress)) {}

    QString program;      // "varnel" or "varnel-board"
    QString settingsFile; // the file that was read
    QList<TCheckItem> items;

    // Called with each item as it is added (on the thread that runs the checks).
    void SetProgress(TProgress progress) { progress_ = std::move(progress); }

    // Adds an item as it stands.
    void Add(TCheckItem item);
    // Runs one item's check and adds it, timed: check returns the detail, or throws
    // TCheckFailure. Any other exception fails the item with its text as the reason. Returns
    // whether it did not fail; once stopped, runs nothing and returns false.
    bool Run(const QString& id, const QString& group, const TBilingual& label,
             const std::function<QString()>& check, const TBilingual& action = {});

    // No item failed (warnings pass).
    bool Passed() const;
    const TCheckItem* Find(const QString& id) const;

private:
    TProgress progress_;
    bool stopped_ = false;
};

// "ok", "warning", "fail".
QString CheckStateName(TCheckState state);
// "✓", "!", "✗".
QString CheckStateMark(TCheckState state);
// One item as the printed list and the window show it: the mark and label, then the detail,
// then (when not passed) the reason and what to do on lines of their own, indented.
QString CheckItemText(const TCheckItem& item);
// The whole printed list, its heading and a last line with the outcome.
QString ChecklistText(const TChecklist& list);
nlohmann::ordered_json ChecklistJson(const TChecklist& list);
// The list printed on standard output, as text or JSON; returns the exit status of a check
// command: 0 when no item failed, else 1.
int PrintChecklist(const TChecklist& list, bool json);

// Milliseconds as items show them: "12 ms", "1.2 s".
QString DurationText(qint64 ms);
