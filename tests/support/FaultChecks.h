#pragma once

// What fault tests check in the text the operator reads, and how they print their figures.
#include <QLatin1String>
#include <QString>

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <string>

// What the operator reads when the server cannot be reached or the session was lost.
inline const QString kUnreachableWords = QStringLiteral("ติดต่อฐานข้อมูลไม่ได้");

// A figure for the closing note: printed, and recorded in the test's XML output under a key
// made of the label's letters and digits.
inline void Figure(const std::string& label, qint64 ms) {
    std::cout << "[ figure   ] " << label << ": " << ms << " ms" << std::endl;
    std::string key;
    for (char c : label) {
        key += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    ::testing::Test::RecordProperty(key + "_ms", static_cast<int>(ms));
}

// The operator's words for a lost server (followed by "(host:port)" when where is given), then
// the client library's own text.
inline ::testing::AssertionResult SaysServerLost(const QString& message,
                                                 const QString& where = {}) {
    const QString words = where.isEmpty() ? kUnreachableWords
                                          : kUnreachableWords + QStringLiteral(" (") + where + u')';
    if (!message.contains(words)) {
        return ::testing::AssertionFailure()
               << "\"" << words.toStdString() << "\" is missing from: " << message.toStdString();
    }
    static const char* const kLibraryWords[] = {"Can't connect", "Lost connection", "gone away",
                                                "handshake",     "killed",          "timeout",
                                                "timed out"};
    for (const char* libraryWords : kLibraryWords) {
        if (message.contains(QLatin1String(libraryWords), Qt::CaseInsensitive)) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure()
           << "the client library's text is missing from: " << message.toStdString();
}
