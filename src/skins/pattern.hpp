// A small regular-expression matcher for the schema's "pattern" keyword: literals, escapes,
// classes with ranges, groups with alternation, the quantifiers * + ? {n} {n,} {n,m} and the
// anchors ^ $. Matching simulates the automaton over the text's bytes, so its time is linear
// in the text and nothing recurses per input byte. Patterns are fixed program text; classes of
// non-ASCII characters and "." are not supported (compiling them fails).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include <bitset>

namespace tw::skins {

class Pattern {
 public:
  static std::expected<Pattern, std::string> compile(std::string_view source);
  // ECMA-262 search semantics: true when the pattern matches anywhere in text.
  bool search(std::string_view text) const;
  const std::string& source() const { return source_; }

  struct State {
    enum Kind : std::uint8_t { byte_set, split, start, end, match } kind;
    std::bitset<256> set;
    int next = -1;
    int alt = -1;  // second successor of a split
  };

 private:
  std::string source_;
  std::vector<State> states_;
  int start_ = -1;
};

}  // namespace tw::skins
