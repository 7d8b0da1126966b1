#pragma once

#include "autocomplete/AutocompleteEngine.h"

#include "TinyGguf.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace tz::test {

// Tiny generated models, written once per test program.
class TinyModels {
public:
    // A random model; or one that prefers the token `favoured` at every step.
    static QString path(const std::string& favoured = {}) {
        static QTemporaryDir dir;
        static std::map<std::string, QString> made;
        auto it = made.find(favoured);
        if (it != made.end()) return it->second;
        TinyGgufOptions options;
        if (!favoured.empty()) options.favouredToken = tinyGgufTokenId(favoured);
        const QString file = dir.filePath(QStringLiteral("tiny-%1.gguf").arg(made.size()));
        if (auto error = writeTinyGguf(file.toStdString(), options)) ADD_FAILURE() << *error;
        made.emplace(favoured, file);
        return file;
    }
};

// "the the the …": one token per word after the beginning-of-text token.
inline QString words(int count, const QString& word = QStringLiteral("the")) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << word;
    return list.join(QLatin1Char(' '));
}

}  // namespace tz::test
