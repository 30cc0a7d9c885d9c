#pragma once

namespace qln {

// Which chat service the AI features talk to, as stored in "ai/backend" and
// held in AiConfig::backend. Values outside 0..4 are clamped by whoever reads
// the setting.
enum class AiBackend : int {
    None = 0,
    Ollama = 1,       // a local (or self-hosted) Ollama server
    Anthropic = 2,    // Anthropic's messages API
    OpenAI = 3,       // OpenAI chat completions
    AzureOpenAI = 4,  // Azure OpenAI through the same OpenAI-compatible request
};

}  // namespace qln
