#pragma once

#include <QString>

#include <stdexcept>

// An error of the Thai reader (a word list that cannot be read), worded for the operator;
// what() is that text in UTF-8.
class EThaiError : public std::runtime_error {
public:
    explicit EThaiError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
