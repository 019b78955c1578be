/*
 * Splits a chat reply into fenced blocks and turns them into a draft, plain prose or a number.
 * code_blocks does the one scan for fences; read_draft picks its model and data from those blocks,
 * and prose cuts out the same byte spans, so a change to the fence rules shifts both. Nothing is
 * kept between calls.
 */
#include "zemra/genai/reply.hpp"

#include <algorithm>
#include <cctype>

namespace zemra::genai {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whole words decide: `pairs.dat` holds `dat`, while `metadata` and `my_data` do not hold `data`,
// since an underscore belongs to the word.
bool has_word(const std::string& info, const char* w) {
    std::string word;
    for (size_t i = 0; i <= info.size(); ++i) {
        // The extra space past the end closes a word that the text ends with, so it is compared
        // too.
        char c = i < info.size() ? info[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        } else {
            if (word == w) return true;
            word.clear();
        }
    }
    return false;
}

bool is_data_tag(const std::string& info) {
    return has_word(info, "data") || has_word(info, "dat");
}
bool is_model_tag(const std::string& info) {
    return has_word(info, "model") || has_word(info, "mod");
}

}  // namespace

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool contains_ci(const std::string& text, const std::string& what) {
    return lower(text).find(lower(what)) != std::string::npos;
}

std::vector<CodeBlock> code_blocks(const std::string& reply) {
    std::vector<CodeBlock> out;
    size_t pos = 0;
    while (true) {
        size_t open = reply.find("```", pos);
        if (open == std::string::npos) break;
        size_t eol = reply.find('\n', open);
        if (eol == std::string::npos) break;
        CodeBlock b;
        b.info = lower(trim(reply.substr(open + 3, eol - open - 3)));
        // The closing fence starts a line.
        size_t close = eol;
        // Fences in the middle of a line are body text and are stepped over; blanks before a
        // closing fence are allowed.
        while (true) {
            close = reply.find("```", close);
            if (close == std::string::npos) break;
            size_t ls = reply.rfind('\n', close);
            if (ls != std::string::npos && trim(reply.substr(ls + 1, close - ls - 1)).empty()) break;
            close += 3;
        }
        b.begin = open;
        if (close == std::string::npos) {
            // An unterminated last block (a reply cut short) still counts.
            b.body = reply.substr(eol + 1);
            b.end = reply.size();
            out.push_back(std::move(b));
            break;
        }
        // For "```mod\nx\n```" the opening line ends at 6 and the closing fence starts at 9: the
        // body is the 2 bytes from 7, "x\n", and the span ends at 12.
        b.body = reply.substr(eol + 1, close - eol - 1);
        b.end = close + 3;
        out.push_back(std::move(b));
        pos = out.back().end;
    }
    return out;
}

Draft read_draft(const std::string& reply) {
    Draft d;
    std::vector<CodeBlock> blocks = code_blocks(reply);
    const CodeBlock* model = nullptr;
    const CodeBlock* data = nullptr;
    for (const auto& b : blocks) {
        // The first block of each tag wins; one tagged with both words goes to data while that
        // place is free.
        if (!data && is_data_tag(b.info)) data = &b;
        else if (!model && is_model_tag(b.info)) model = &b;
    }
    for (const auto& b : blocks) {
        // Later blocks with a repeated tag are skipped, so they cannot fill the other place. Any
        // other tag, such as `python`, counts as untagged.
        if (&b == model || &b == data || is_data_tag(b.info) || is_model_tag(b.info)) continue;
        if (trim(b.body).empty()) continue;
        if (!model) model = &b;
        else if (!data) data = &b;
    }
    // A blank model block gives no draft, and the data found beside it is dropped too.
    if (model && !trim(model->body).empty()) {
        d.has_model = true;
        d.model = trim(model->body) + "\n";
        if (data && !trim(data->body).empty()) d.data = trim(data->body) + "\n";
    } else if (blocks.empty() && reply.find("dvar ") != std::string::npos) {
        d.has_model = true;
        d.model = trim(reply) + "\n";
    }
    return d;
}

std::string prose(const std::string& reply) {
    std::string out;
    size_t pos = 0;
    for (const auto& b : code_blocks(reply)) {
        out += reply.substr(pos, b.begin - pos);
        pos = b.end;
    }
    if (pos < reply.size()) out += reply.substr(pos);
    // Collapse the blank runs the removed blocks leave behind.
    std::string tidy;
    int newlines = 0;
    for (char c : out) {
        if (c == '\n') {
            // Blanks do not reset the count, so lines holding just spaces still belong to the run:
            // four line breaks in a row become two.
            if (++newlines > 2) continue;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            newlines = 0;
        }
        tidy += c;
    }
    return trim(tidy);
}

long find_number_after(const std::string& reply, const std::string& key) {
    std::string l = lower(reply);
    size_t p = l.find(lower(key));
    if (p == std::string::npos) return -1;
    // The offset fits the lowered copy because lower changes bytes in place and keeps the length.
    p += key.size();
    while (p < l.size() && !std::isdigit(static_cast<unsigned char>(l[p]))) {
        // The number must stand on the key's own line; a later occurrence of the key is not tried.
        if (l[p] == '\n') return -1;
        ++p;
    }
    long v = 0;
    bool any = false;
    // Stops after seven significant digits, so v cannot overflow: 12345678 gives 1234567.
    while (p < l.size() && std::isdigit(static_cast<unsigned char>(l[p])) && v < 1000000) {
        v = v * 10 + (l[p] - '0');
        ++p;
        any = true;
    }
    return any ? v : -1;
}

}  // namespace zemra::genai
