/*
 * Parses a text by recursive descent into a tree of values. The reader looks at the first
 * character of a value to choose its kind, then calls itself for the members and elements inside.
 * All steps share one read position that only moves forward, and each leaves it just past what it
 * consumed, so the next can go on from there. In the finished tree, the kind tells which one of
 * the other fields holds the value; the rest keep their defaults.
 */
#pragma once
// A small JSON reader for tests that parse what the program prints: objects,
// arrays, strings (with \uXXXX escapes below 0x80), integers, true, false
// and null. A malformed document throws std::runtime_error.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace morlaven::test {

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  // Unlike std::map's operator[], this never inserts: a missing key, or a value that is not an
  // object, throws.
  const Json& operator[](const std::string& key) const {
    const auto found = object.find(key);
    if (kind != Kind::kObject || found == object.end()) {
      throw std::runtime_error("no member " + key);
    }
    return found->second;
  }
  const Json& operator[](std::size_t index) const { return array.at(index); }
  bool IsNull() const { return kind == Kind::kNull; }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  // The one value the text holds, with nothing but blanks after it.
  Json Document() {
    Json value = Value();
    Blanks();
    if (at_ != text_.size()) Fail("text after the document");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + " at " + std::to_string(at_));
  }
  void Blanks() {
    while (at_ < text_.size() &&
           std::string(" \t\r\n").find(text_[at_]) != std::string::npos) {
      ++at_;
    }
  }
  char Next() {
    if (at_ >= text_.size()) Fail("end of text");
    return text_[at_++];
  }
  void Expect(const std::string& word) {
    // The compare stops at the end of the text, so a cut-off word such as "tru" counts as a
    // mismatch.
    if (text_.compare(at_, word.size(), word) != 0) Fail("expected " + word);
    at_ += word.size();
  }
  std::string String() {
    if (Next() != '"') Fail("expected a string");
    std::string out;
    for (;;) {
      const char c = Next();
      if (c == '"') return out;
      // Where char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 text would
      // be refused here as control characters.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = Next();
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const auto code = std::stoul(text_.substr(at_, 4), nullptr, 16);
          if (code >= 0x80) Fail("escape beyond ASCII");
          at_ += 4;
          out += static_cast<char>(code);
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }
  Json Value() {
    Blanks();
    Json value;
    if (at_ >= text_.size()) Fail("end of text");
    const char c = text_[at_];
    if (c == '{') {
      value.kind = Json::Kind::kObject;
      ++at_;
      Blanks();
      // At the end of the text this index yields a null character, so an unclosed "{" goes on to
      // String, which fails there.
      if (text_[at_] == '}') {
        ++at_;
        return value;
      }
      for (;;) {
        Blanks();
        const std::string key = String();
        Blanks();
        if (Next() != ':') Fail("expected :");
        // A repeated key keeps its last value.
        value.object[key] = Value();
        Blanks();
        const char end = Next();
        if (end == '}') return value;
        // After a comma the loop demands another key, so {"a":1,} fails at the closing brace.
        if (end != ',') Fail("expected , or }");
      }
    }
    if (c == '[') {
      value.kind = Json::Kind::kArray;
      ++at_;
      Blanks();
      if (text_[at_] == ']') {
        ++at_;
        return value;
      }
      for (;;) {
        value.array.push_back(Value());
        Blanks();
        const char end = Next();
        if (end == ']') return value;
        if (end != ',') Fail("expected , or ]");
      }
    }
    if (c == '"') {
      value.kind = Json::Kind::kString;
      value.string = String();
      return value;
    }
    if (c == 't' || c == 'f') {
      value.kind = Json::Kind::kBool;
      value.boolean = c == 't';
      // The first letter was only peeked at, so the whole word is still there to match.
      Expect(c == 't' ? "true" : "false");
      return value;
    }
    if (c == 'n') {
      Expect("null");
      return value;
    }
    std::size_t used = 0;
    value.kind = Json::Kind::kNumber;
    // Parsing stops at the first character that is not part of the integer: for "12]" used is 2
    // and the position lands on the bracket. With 1.5 the ".5" stays behind, and the caller
    // rejects it.
    value.number = std::stoll(text_.substr(at_), &used);
    at_ += used;
    return value;
  }

  // Held by reference, so the text must outlive the reader.
  const std::string& text_;
  std::size_t at_ = 0;
};

inline Json ParseJson(const std::string& text) {
  return JsonReader(text).Document();
}

}  // namespace morlaven::test
