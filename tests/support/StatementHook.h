#pragma once

#include "data/DbSession.h"

#include <functional>

// Sees every statement on the session's worker thread, as it is sent, for as long as it lives.
// A test may hold a statement there (sleep) to make a lookup slow.
class StatementHook {
public:
    explicit StatementHook(std::function<void(const QString&)> onStatement) {
        TDbSession::SetStatementObserver(
            [onStatement](const QString&, const QByteArray& statement) {
                onStatement(QString::fromUtf8(statement));
            });
    }
    ~StatementHook() { TDbSession::SetStatementObserver({}); }
    StatementHook(const StatementHook&) = delete;
    StatementHook& operator=(const StatementHook&) = delete;
};
