#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace qln {

// The tags an AI answer holds for the tag manager: the text from its first
// "{" to its last "}" read as one JSON object, each known key accepted only
// with a usable value (years 1901 to 2099, track numbers above 0, tempos
// between 10 and 300 exclusive, texts not blank). Answers come from outside:
// any text gives one of the three outcomes, never more.
//
// Any thread.
class AiTagReply {
public:
    enum class Outcome { NoJson, ParseError, Object };

    Outcome outcome = Outcome::NoJson;
    QString error;  // the parser's text, for ParseError
    // Accepted values: table column and cell text, in the order the keys are read.
    QList<QPair<int, QString>> cells;

    static AiTagReply parse(const QString& text);
};

}  // namespace qln
