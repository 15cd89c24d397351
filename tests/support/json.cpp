// Just enough JSON to read plSim's status: a recursive-descent parser into a small tree.
#include "tests/support/sim_machine.h"

#include <cwchar>
#include <cwctype>
#include <memory>
#include <utility>
#include <vector>

namespace pl::test {
namespace {

// One node of the parsed tree; type tells which of the other fields holds the data. Arrays keep
// their elements in members too, under the keys "0", "1", …, so Find walks arrays and objects
// alike. The type starts as Null, so a parsed null needs no further step.
struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::wstring text;
    std::vector<std::pair<std::wstring, Value>> members;  // object members or array elements
};

// Holds a reference to the text, so the string must outlive the parser; i_ is the read position
// that every method advances past what it consumed.
class Parser {
public:
    explicit Parser(const std::wstring& s) : s_(s) {}
    // Succeeds only when one value plus trailing white space uses up the whole text: "1 2" or "{}
    // x" is refused.
    bool Parse(Value* v) {
        if (!ParseValue(v)) return false;
        Skip();
        return i_ == s_.size();
    }

private:
    void Skip() {
        while (i_ < s_.size() && iswspace(s_[i_])) ++i_;
    }
    // Advances i_ only on a full match, so a failed try of "true" leaves the position for the next
    // literal.
    bool Literal(const wchar_t* word) {
        size_t n = wcslen(word);
        if (s_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    bool ParseString(std::wstring* out) {
        if (i_ >= s_.size() || s_[i_] != L'"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != L'"') {
            wchar_t c = s_[i_++];
            if (c != L'\\') {
                out->push_back(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            wchar_t e = s_[i_++];
            switch (e) {
            case L'n': out->push_back(L'\n'); break;
            case L't': out->push_back(L'\t'); break;
            case L'r': out->push_back(L'\r'); break;
            case L'b': out->push_back(L'\b'); break;
            case L'f': out->push_back(L'\f'); break;
            case L'u':
                if (i_ + 4 > s_.size()) return false;
                out->push_back(static_cast<wchar_t>(wcstoul(s_.substr(i_, 4).c_str(), nullptr, 16)));
                i_ += 4;
                break;
            default: out->push_back(e); break;
            }
        }
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    // Chooses the kind of value by its first character after white space: a bracket or brace, a
    // quote, a literal word, or else a number.
    bool ParseValue(Value* v) {
        Skip();
        if (i_ >= s_.size()) return false;
        wchar_t c = s_[i_];
        if (c == L'{' || c == L'[') {
            bool object = c == L'{';
            v->type = object ? Value::Type::Object : Value::Type::Array;
            ++i_;
            Skip();
            // An empty container such as [] or {} ends at once and has no members.
            if (i_ < s_.size() && s_[i_] == (object ? L'}' : L']')) {
                ++i_;
                return true;
            }
            for (;;) {
                std::pair<std::wstring, Value> member;
                Skip();
                if (object) {
                    if (!ParseString(&member.first)) return false;
                    Skip();
                    if (i_ >= s_.size() || s_[i_++] != L':') return false;
                } else {
                    // An array element's key is its index, e.g. the third element gets "2".
                    member.first = std::to_wstring(v->members.size());
                }
                if (!ParseValue(&member.second)) return false;
                v->members.push_back(std::move(member));
                Skip();
                if (i_ >= s_.size()) return false;
                wchar_t sep = s_[i_++];
                // The closing bracket ends the container and a comma asks for another member. A
                // trailing comma as in "[1,]" fails, because ']' cannot start a value.
                if (sep == (object ? L'}' : L']')) return true;
                if (sep != L',') return false;
            }
        }
        if (c == L'"') {
            v->type = Value::Type::String;
            return ParseString(&v->text);
        }
        if (Literal(L"true") || Literal(L"false")) {
            v->type = Value::Type::Bool;
            // Literal has already matched one of the two words, so the first character tells
            // which.
            v->boolean = c == L't';
            return true;
        }
        if (Literal(L"null")) return true;
        wchar_t* end = nullptr;
        // wcstod reads as much of a number as it can from the position on; no progress means no
        // value could be read here. The new position is taken from where it stopped.
        v->number = wcstod(s_.c_str() + i_, &end);
        if (end == s_.c_str() + i_) return false;
        v->type = Value::Type::Number;
        i_ = static_cast<size_t>(end - s_.c_str());
        return true;
    }

    const std::wstring& s_;
    size_t i_ = 0;
};

// The value at path in a freshly parsed tree (kept in *root), or null.
const Value* Find(const std::wstring& json, const std::wstring& path, Value* root) {
    // Parses the whole text on every call. The tree lives in *root, so the returned pointer is
    // good only while the caller's root lives.
    if (!Parser(json).Parse(root)) return nullptr;
    const Value* at = root;
    size_t start = 0;
    // Splits the path at dots and matches each part against member names: "batteries.0.percent"
    // goes to key batteries, then element "0", then key percent. With duplicate keys the last one
    // wins, a missing part yields null, and an empty path returns the root.
    while (at != nullptr && start <= path.size() && !path.empty()) {
        size_t dot = path.find(L'.', start);
        std::wstring key = path.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        const Value* next = nullptr;
        for (const auto& [name, value] : at->members)
            if (name == key) next = &value;
        at = next;
        if (dot == std::wstring::npos) break;
        start = dot + 1;
    }
    return at;
}

}  // namespace

// Null when the text does not parse, the path is missing, or the value there is not a number; the
// same holds for the other readers with their own types.
std::optional<double> JsonNumber(const std::wstring& json, const std::wstring& path) {
    Value root;
    const Value* v = Find(json, path, &root);
    if (v == nullptr || v->type != Value::Type::Number) return std::nullopt;
    return v->number;
}

std::optional<bool> JsonBool(const std::wstring& json, const std::wstring& path) {
    Value root;
    const Value* v = Find(json, path, &root);
    if (v == nullptr || v->type != Value::Type::Bool) return std::nullopt;
    return v->boolean;
}

std::optional<std::wstring> JsonText(const std::wstring& json, const std::wstring& path) {
    Value root;
    const Value* v = Find(json, path, &root);
    if (v == nullptr || v->type != Value::Type::String) return std::nullopt;
    return v->text;
}

// Counts the elements of an array or the members of an object, e.g. 200 for a groups array of 200
// names.
std::optional<size_t> JsonCount(const std::wstring& json, const std::wstring& path) {
    Value root;
    const Value* v = Find(json, path, &root);
    if (v == nullptr || (v->type != Value::Type::Array && v->type != Value::Type::Object)) return std::nullopt;
    return v->members.size();
}

}  // namespace pl::test
