#pragma once

#include <QString>

namespace qln {

// The AI features' settings: which back-end, where it is, which model, the
// user's keys and the persona put before every system prompt. A plain value,
// copied freely; the keys are held in clear only here, in memory, and are
// stored protected through the credential store. No key has a built-in
// value.
//
// The defaults of the default constructor are the defaults of the "ai/..."
// settings everywhere they are read or shown (the window's loader, the
// preferences dialog, the settings mirror).
struct AiConfig {
    // Plain HTTP to the loopback address on Ollama's port, no path.
    static constexpr const char* kDefaultOllamaUrl = "http://127.0.0.1:11434";
    static constexpr const char* kDefaultOpenAiModel = "gpt-4.1-nano";
    static const QString kDefaultPersona;

    int backend = 1;  // AiBackend: Ollama
    QString ollamaUrl = QString::fromLatin1(kDefaultOllamaUrl);
    QString ollamaModel = QStringLiteral("llama3.1:8b");
    QString ollamaKey;
    QString anthropicKey;
    QString anthropicModel = QStringLiteral("claude-haiku-4-5-20251001");
    QString openaiKey;
    QString openaiModel = QString::fromLatin1(kDefaultOpenAiModel);
    QString azureEndpoint;
    QString azureKey;
    QString azureModel;
    QString persona = kDefaultPersona;
};

}  // namespace qln
