/*
 * Collects check items in order and renders them three ways: as indented bilingual text, as
 * ordered JSON, and through a progress callback called on each item as it is added. Run times one
 * check, turns its returned detail or thrown failure into an item, and passes it to Add, where a
 * callback returning false stops every later Run. Passed, the text's last line, the JSON's passed
 * field and PrintChecklist's exit status count only Fail as failing, so warnings never change the
 * outcome.
 */
#include "platform/Checklist.h"

#include "platform/Errors.h"

#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

// The item is appended before the callback sees it, so the item that stops the list is kept; Add
// itself goes on appending after a stop, and only Run checks stopped_.
void TChecklist::Add(TCheckItem item) {
    items.append(std::move(item));
    if (progress_ && !progress_(items.constLast())) {
        stopped_ = true;
    }
}

bool TChecklist::Run(const QString& id, const QString& group, const TBilingual& label,
                     const std::function<QString()>& check, const TBilingual& action) {
    if (stopped_) {
        return false;
    }
    TCheckItem item;
    item.id = id;
    item.group = group;
    item.label = label;
    QElapsedTimer timer;
    timer.start();
    try {
        item.detail = check();
    } catch (const TCheckFailure& failure) {
        item.state = failure.state;
        item.detail = failure.detail;
        item.reason = failure.reason;
        item.action = failure.action.IsEmpty() ? action : failure.action;
    } catch (const std::exception& e) {
        item.state = TCheckState::Fail;
        const QString text = ErrorText(e).replace(QLatin1Char('\r'), QLatin1Char(' '));
        item.reason = {text, text};
        item.action = action;
    }
    item.ms = timer.elapsed();
    // Read before the item is moved into the list.
    const bool passed = item.state != TCheckState::Fail;
    Add(std::move(item));
    return passed;
}

bool TChecklist::Passed() const {
    for (const TCheckItem& item : items) {
        if (item.state == TCheckState::Fail) {
            return false;
        }
    }
    return true;
}

// Returns the first item with that id; the pointer is into items, so a later Add may leave it
// dangling.
const TCheckItem* TChecklist::Find(const QString& id) const {
    for (const TCheckItem& item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

QString CheckStateName(TCheckState state) {
    switch (state) {
    case TCheckState::Warn:
        return QStringLiteral("warning");
    case TCheckState::Fail:
        return QStringLiteral("fail");
    case TCheckState::Pass:
        break;
    }
    return QStringLiteral("ok");
}

QString CheckStateMark(TCheckState state) {
    switch (state) {
    case TCheckState::Warn:
        return QStringLiteral("!");
    case TCheckState::Fail:
        return QStringLiteral("✗");
    case TCheckState::Pass:
        break;
    }
    return QStringLiteral("✓");
}

// Whole milliseconds below one second, else seconds with one decimal: 850 gives "850 ms", 1500
// gives "1.5 s".
QString DurationText(qint64 ms) {
    if (ms < 1000) {
        return QStringLiteral("%1 ms").arg(ms);
    }
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

namespace {

// The Thai line is left out when empty or identical to the English one; each line present ends
// with a newline.
QString BilingualLines(const QString& indent, const QString& thHead, const QString& enHead,
                       const TBilingual& text) {
    QString lines;
    if (!text.th.isEmpty() && text.th != text.en) {
        lines += indent + thHead + text.th + QLatin1Char('\n');
    }
    if (!text.en.isEmpty()) {
        lines += indent + enHead + text.en + QLatin1Char('\n');
    }
    return lines;
}

} // namespace

QString CheckItemText(const TCheckItem& item) {
    QString line = CheckStateMark(item.state) + QLatin1Char(' ') + item.label.th +
                   QStringLiteral(" / ") + item.label.en;
    if (!item.detail.isEmpty()) {
        line += QStringLiteral(": ") + item.detail;
    }
    line += QLatin1Char('\n');
    if (item.state != TCheckState::Pass) {
        const QString indent = QStringLiteral("      ");
        line +=
            BilingualLines(indent, QStringLiteral("สาเหตุ: "), QStringLiteral("Why: "), item.reason);
        line +=
            BilingualLines(indent, QStringLiteral("วิธีแก้: "), QStringLiteral("Do: "), item.action);
    }
    return line;
}

QString ChecklistText(const TChecklist& list) {
    QString text = QStringLiteral("%1 --check: %2\n")
                       .arg(list.program, QDir::toNativeSeparators(list.settingsFile));
    QString group;
    int failed = 0;
    int warned = 0;
    for (const TCheckItem& item : list.items) {
        // A heading is printed whenever the group differs from the previous item's, so items added
        // out of group order repeat a heading, and a first item with an empty group gets none.
        if (item.group != group) {
            group = item.group;
            text += QLatin1Char('\n') + group + QLatin1Char('\n');
        }
        text += QStringLiteral("  ") + CheckItemText(item);
        failed += item.state == TCheckState::Fail ? 1 : 0;
        warned += item.state == TCheckState::Warn ? 1 : 0;
    }
    text += QLatin1Char('\n');
    if (failed == 0) {
        text += QStringLiteral("ผ่านทุกข้อ / Every item passed");
        if (warned > 0) {
            text += QStringLiteral(" (คำเตือน %1 ข้อ / %1 warning(s))").arg(warned);
        }
    } else {
        text += QStringLiteral("ไม่ผ่าน %1 ข้อ / %1 item(s) failed").arg(failed);
    }
    return text + QLatin1Char('\n');
}

namespace {

nlohmann::ordered_json BilingualJson(const TBilingual& text) {
    nlohmann::ordered_json json;
    json["th"] = text.th.toStdString();
    json["en"] = text.en.toStdString();
    return json;
}

} // namespace

nlohmann::ordered_json ChecklistJson(const TChecklist& list) {
    nlohmann::ordered_json json;
    json["program"] = list.program.toStdString();
    json["settings_file"] = QDir::toNativeSeparators(list.settingsFile).toStdString();
    json["passed"] = list.Passed();
    auto items = nlohmann::ordered_json::array();
    for (const TCheckItem& item : list.items) {
        nlohmann::ordered_json entry;
        entry["id"] = item.id.toStdString();
        entry["group"] = item.group.toStdString();
        entry["label"] = BilingualJson(item.label);
        entry["status"] = CheckStateName(item.state).toStdString();
        entry["detail"] = item.detail.toStdString();
        // Items added directly with Add keep ms at -1 and get no ms key.
        if (item.ms >= 0) {
            entry["ms"] = item.ms;
        }
        // Warnings get reason and action too, written as th/en objects even when empty.
        if (item.state != TCheckState::Pass) {
            entry["reason"] = BilingualJson(item.reason);
            entry["action"] = BilingualJson(item.action);
        }
        items.push_back(std::move(entry));
    }
    json["items"] = std::move(items);
    return json;
}

int PrintChecklist(const TChecklist& list, bool json) {
    // The JSON is indented by two spaces and given a trailing newline; the text already ends with
    // one.
    const QByteArray out = json ? QByteArray::fromStdString(ChecklistJson(list).dump(2)) + '\n'
                                : ChecklistText(list).toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    return list.Passed() ? 0 : 1;
}
