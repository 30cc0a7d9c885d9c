// Fuzzes what the tag manager reads from outside text: AI answers (the JSON
// object in them and its values) and file names against patterns. The input
// is "pattern\nname"; the whole input is also taken as an answer. Besides the
// sanitizers' checks it stops on a broken promise: every value accepted from
// an answer is in its range and non-blank.
//   seeds: fuzz/seeds/tag_names/*
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "tools/AiTagReply.h"
#include "tools/FilenamePattern.h"
#include "tools/TagColumn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = text.indexOf('\n');
    const QString pattern = newline < 0 ? text : text.left(newline);
    const QString name = newline < 0 ? QString() : text.mid(newline + 1);

    const qln::ParsedName parsed = qln::FilenamePattern::parseWithPattern(pattern, name);
    if (parsed.matched && parsed.title.isEmpty() && parsed.artist.isEmpty()) std::abort();
    qln::FilenamePattern::parseFilenameHeuristic(name);
    qln::FilenamePattern::detectPattern({name, pattern});

    const qln::AiTagReply reply = qln::AiTagReply::parse(text);
    if (reply.outcome != qln::AiTagReply::Outcome::Object && !reply.cells.isEmpty()) std::abort();
    for (const auto& [col, value] : reply.cells) {
        if (value.trimmed().isEmpty() || col < qln::ColTitle || col >= qln::ColCount) std::abort();
        if (col == qln::ColYear && (value.toInt() <= 1900 || value.toInt() >= 2100)) std::abort();
        if (col == qln::ColTrack && value.toInt() <= 0) std::abort();
        if (col == qln::ColBpm && (value.toDouble() <= 10.0 || value.toDouble() >= 300.0)) std::abort();
    }
    return 0;
}
