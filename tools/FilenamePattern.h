#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "tools/ParsedName.h"

namespace qln {

// Tags from file names. A pattern is literal text with tokens ("{artist} -
// {title}"); it becomes a case-insensitive, unanchored expression with one
// named group per token, the literal runs escaped, the last group greedy.
// Without a pattern a heuristic reads the usual shapes of names.
//
// A name that makes the expression backtrack without end stops at the
// engine's match limit and counts as no match. Any thread.
class FilenamePattern {
public:
    // The preset patterns, in the order the dialog offers them.
    static const QStringList& presets();

    // The expression text for a pattern (empty for an empty pattern).
    static QString expressionText(const QString& pattern);
    // The compiled expression; invalid (and matching nothing) for an empty
    // pattern or one that does not compile, such as a token used twice.
    static QRegularExpression compile(const QString& pattern);
    // A compiled pattern with its groups' numbers, for matching many names.
    struct Matcher {
        explicit Matcher(QRegularExpression compiled);
        QRegularExpression expression;
        int title = -1, artist = -1, album = -1, trackNum = -1;  // -1: no such token
    };
    // The first match of a compiled pattern in the name.
    static ParsedName match(const QRegularExpression& expression, const QString& name);
    static ParsedName match(const Matcher& matcher, const QString& name);
    static ParsedName parseWithPattern(const QString& pattern, const QString& name);

    static ParsedName parseFilenameHeuristic(const QString& name);
    // The preset most of the names follow; the first preset by default.
    static QString detectPattern(const QStringList& baseNames);
};

}  // namespace qln
