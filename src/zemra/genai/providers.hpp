// The three providers through their official Python clients: OpenAI's chat API (openai),
// Google's Gemini API (google-genai) and a local Ollama server (ollama). Keys and hosts come
// from the environment only; every failure becomes a GenAIFailure with a clear, redacted text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zemra/genai/chat.hpp"

namespace zemra::genai {

// "openai", "google" (also "gemini") or "ollama", any case and surrounding blanks; "" means
// "openai". Anything else raises ValueError.
std::string normalize_provider(const std::string& provider);

// A client for `provider` and `model` ("" picks the provider's default model).
std::unique_ptr<ChatClient> connect(const std::string& provider, const std::string& model);

// The provider's models usable for chat, sorted; only those starting with `prefix`.
std::vector<std::string> list_models(const std::string& provider, const std::string& prefix);

}  // namespace zemra::genai
