#pragma once

#include <QString>
#include <stdexcept>

// Errors carry the text the operator sees. The std::exception text is the same text in UTF-8.
class EVarnelError : public std::runtime_error {
public:
    explicit EVarnelError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const noexcept { return message_; }

private:
    QString message_;
};

// A failure reported by the database server or the client library, with its own text.
class EDatabaseError : public EVarnelError {
public:
    explicit EDatabaseError(const QString& message, unsigned code = 0, const QString& sqlState = {})
        : EVarnelError(message), code_(code), sqlState_(sqlState) {}
    unsigned Code() const noexcept { return code_; }
    const QString& SqlState() const noexcept { return sqlState_; }

private:
    unsigned code_;
    QString sqlState_;
};

// The text the operator sees for any error: a program error's own message, otherwise the
// standard text.
inline QString ErrorText(const std::exception& e) {
    if (const auto* varnel = dynamic_cast<const EVarnelError*>(&e)) {
        return varnel->Message();
    }
    return QString::fromUtf8(e.what());
}

// A text that does not convert to the type asked for, worded as the operator knows it.
class EConvertError : public EVarnelError {
public:
    using EVarnelError::EVarnelError;
};
