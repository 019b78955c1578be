"""Generative back ends: language-model providers, model discovery and the generative methods.

Keys and hosts come from the environment only: OPENAI_API_KEY and OPENAI_BASE_URL for OpenAI,
GEMINI_API_KEY (or GOOGLE_API_KEY) and GOOGLE_GEMINI_BASE_URL for Gemini, OLLAMA_HOST for Ollama.
"""
