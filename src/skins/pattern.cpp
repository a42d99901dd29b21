/*
 * Compiles a small ASCII subset of regular expressions into a Thompson automaton and searches text
 * with it. Parser turns the source into alternatives of Nodes (byte sets, groups, anchors) with
 * repetition bounds. Builder expands each repetition into copies of its node and links them as
 * Frags whose dangling exits are patched later. compile appends the match state and copies the
 * states into the Pattern. search steps all live states together over the text's bytes and starts
 * anew at each position, so a match may begin anywhere unless anchored.
 */
#include "skins/pattern.hpp"

#include <memory>

namespace tw::skins {
namespace {

// One parsed atom (a byte set, a parenthesised group of alternatives, or a ^ or $ anchor) with its
// repetition bounds min..max, once by default.
struct Node {
  enum Kind { set, group, start, end } kind = set;
  std::bitset<256> bytes;
  std::vector<std::vector<Node>> alternatives;  // group
  int min = 1, max = 1;                         // max -1: unbounded
};

// Recursive-descent parser over s_; at_ is the read position, and each method leaves it just past
// what it consumed.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::expected<std::vector<std::vector<Node>>, std::string> parse() {
    auto alts = alternation(0);
    if (!alts) return alts;
    // alternation stops at a ')' it cannot close, so anything left over means a stray ')': "a)b"
    // stops at 1 of 3.
    if (at_ != s_.size()) return std::unexpected(std::string("unbalanced parenthesis"));
    return alts;
  }

 private:
  std::expected<std::vector<std::vector<Node>>, std::string> alternation(int depth) {
    // Groups nested more than 16 deep are refused, which bounds the recursion.
    if (depth > 16) return std::unexpected(std::string("pattern nested too deeply"));
    // Starts with one empty alternative, so "" parses as one empty sequence and "a|" as "a" and an
    // empty sequence.
    std::vector<std::vector<Node>> alts(1);
    while (at_ < s_.size() && s_[at_] != ')') {
      const char c = s_[at_];
      if (c == '|') {
        ++at_;
        alts.emplace_back();
        continue;
      }
      Node n;
      if (c == '^') {
        n.kind = Node::start;
        ++at_;
      } else if (c == '$') {
        n.kind = Node::end;
        ++at_;
      } else if (c == '(') {
        ++at_;
        // No "(?" form is supported; the group must be a plain capture-style parenthesis.
        if (at_ < s_.size() && s_[at_] == '?') return std::unexpected(std::string("unsupported group"));
        auto inner = alternation(depth + 1);
        if (!inner) return std::unexpected(inner.error());
        if (at_ >= s_.size() || s_[at_] != ')') return std::unexpected(std::string("unbalanced parenthesis"));
        ++at_;
        n.kind = Node::group;
        n.alternatives = std::move(*inner);
      } else if (c == '[') {
        auto set = bracket();
        if (!set) return std::unexpected(set.error());
        n.bytes = *set;
      } else if (c == '\\') {
        auto e = escape();
        if (!e) return std::unexpected(e.error());
        n.bytes.set(static_cast<unsigned char>(*e));
      } else if (c == '.' || c == '*' || c == '+' || c == '?' || c == '{' || c == ']' || c == '}' ||
                 static_cast<unsigned char>(c) >= 0x80) {
        return std::unexpected("unsupported character '" + std::string(1, c) + "'");
      } else {
        n.bytes.set(static_cast<unsigned char>(c));
        ++at_;
      }
      // The quantifier applies only to the node just built, so "ab*" repeats b alone.
      if (auto q = quantifier(n); !q) return std::unexpected(q.error());
      alts.back().push_back(std::move(n));
    }
    return alts;
  }

  std::expected<char, std::string> escape() {
    ++at_;  // backslash
    if (at_ >= s_.size()) return std::unexpected(std::string("trailing backslash"));
    const char c = s_[at_++];
    // Only ASCII punctuation may be escaped, so forms like \d or \n are refused; the escaped byte
    // matches literally.
    const bool punct = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                       (c >= '{' && c <= '~');
    if (!punct) return std::unexpected("unsupported escape \\" + std::string(1, c));
    return c;
  }

  std::expected<std::bitset<256>, std::string> bracket() {
    ++at_;  // [
    std::bitset<256> set;
    if (at_ < s_.size() && s_[at_] == '^') return std::unexpected(std::string("negated class unsupported"));
    bool first = true;
    // A ']' right after '[' counts as a member, so "[]a]" holds ']' and 'a'.
    while (at_ < s_.size() && (s_[at_] != ']' || first)) {
      first = false;
      auto lo = class_char();
      if (!lo) return std::unexpected(lo.error());
      unsigned char hi = *lo;
      // A '-' makes a range only when a character other than ']' follows it: "[a-]" holds 'a' and
      // '-', while "[a-c]" holds a, b and c.
      if (at_ + 1 < s_.size() && s_[at_] == '-' && s_[at_ + 1] != ']') {
        ++at_;
        auto h = class_char();
        if (!h) return std::unexpected(h.error());
        hi = *h;
        if (hi < *lo) return std::unexpected(std::string("range out of order"));
      }
      for (unsigned v = *lo; v <= hi; ++v) set.set(v);
    }
    if (at_ >= s_.size()) return std::unexpected(std::string("unterminated class"));
    ++at_;  // ]
    return set;
  }

  std::expected<unsigned char, std::string> class_char() {
    // Callers call this only with at_ inside the text; bracket's loop and its range check both
    // ensure that.
    const char c = s_[at_];
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(std::string("non-ASCII class"));
    if (c == '\\') {
      auto e = escape();
      if (!e) return std::unexpected(e.error());
      return static_cast<unsigned char>(*e);
    }
    ++at_;
    return static_cast<unsigned char>(c);
  }

  std::expected<void, std::string> quantifier(Node& n) {
    if (at_ >= s_.size()) return {};
    const char c = s_[at_];
    // An anchor takes no quantifier, since it consumes no byte.
    if (c == '*' || c == '+' || c == '?' || c == '{') {
      if (n.kind == Node::start || n.kind == Node::end)
        return std::unexpected(std::string("quantified anchor"));
    }
    if (c == '*') {
      n.min = 0, n.max = -1, ++at_;
    } else if (c == '+') {
      n.min = 1, n.max = -1, ++at_;
    } else if (c == '?') {
      n.min = 0, n.max = 1, ++at_;
    } else if (c == '{') {
      // "{3}" gives min = max = 3, "{2,}" gives min 2 with max -1 (unbounded), and "{2,4}" gives
      // min 2, max 4.
      ++at_;
      auto lo = number();
      if (!lo) return std::unexpected(lo.error());
      n.min = n.max = *lo;
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        if (at_ < s_.size() && s_[at_] == '}') {
          n.max = -1;
        } else {
          auto hi = number();
          if (!hi) return std::unexpected(hi.error());
          n.max = *hi;
          if (n.max < n.min) return std::unexpected(std::string("bad repetition"));
        }
      }
      if (at_ >= s_.size() || s_[at_] != '}') return std::unexpected(std::string("unterminated repetition"));
      ++at_;
    } else {
      return {};
    }
    // A quantifier directly after another (lazy, possessive or doubled forms such as "a**") is
    // refused.
    if (at_ < s_.size() && (s_[at_] == '?' || s_[at_] == '+' || s_[at_] == '*'))
      return std::unexpected(std::string("unsupported quantifier modifier"));
    return {};
  }

  std::expected<int, std::string> number() {
    int v = 0;
    const std::size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
      v = v * 10 + (s_[at_++] - '0');
      // The check after each digit stops the value at 1000 before an int could overflow.
      if (v > 1000) return std::unexpected(std::string("repetition too large"));
    }
    if (at_ == from) return std::unexpected(std::string("bad repetition"));
    return v;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// Thompson construction: a fragment is a start state plus the dangling exits to patch.
struct Frag {
  int start;
  std::vector<int*> exits;  // pointers into stable state storage
};

class Builder {
 public:
  // States are held through unique_ptr so the int* exits in Frags stay valid while the vector
  // grows.
  std::vector<std::unique_ptr<Pattern::State>> states;

  int add(Pattern::State s) {
    states.push_back(std::make_unique<Pattern::State>(s));
    return static_cast<int>(states.size() - 1);
  }
  static void patch(const std::vector<int*>& exits, int to) {
    for (int* e : exits) *e = to;
  }

  Frag sequence(const std::vector<Node>& seq) {
    // An empty sequence is one split with both exits dangling in the same place.
    if (seq.empty()) {
      // Both next and alt are listed as exits, so patching sends the two branches to the same
      // following state.
      const int s = add({Pattern::State::split, {}, -1, -1});
      Pattern::State& st = *states[s];
      st.alt = -2;  // marks "no second branch"; patched together with next
      return {s, {&st.next, &st.alt}};
    }
    Frag f = repeated(seq[0]);
    for (std::size_t i = 1; i < seq.size(); ++i) {
      Frag g = repeated(seq[i]);
      patch(f.exits, g.start);
      f.exits = std::move(g.exits);
    }
    return f;
  }

  Frag alternation(const std::vector<std::vector<Node>>& alts) {
    Frag f = sequence(alts[0]);
    for (std::size_t i = 1; i < alts.size(); ++i) {
      Frag g = sequence(alts[i]);
      // Each further alternative adds a split in front: a|b|c becomes split(split(a, b), c), with
      // the exits of all three joined.
      const int s = add({Pattern::State::split, {}, f.start, g.start});
      f.start = s;
      f.exits.insert(f.exits.end(), g.exits.begin(), g.exits.end());
    }
    return f;
  }

  // Each call builds fresh states, so a repeated group is copied once per repetition.
  Frag single(const Node& n) {
    switch (n.kind) {
      case Node::group: return alternation(n.alternatives);
      case Node::start: {
        const int s = add({Pattern::State::start, {}, -1, -1});
        return {s, {&states[s]->next}};
      }
      case Node::end: {
        const int s = add({Pattern::State::end, {}, -1, -1});
        return {s, {&states[s]->next}};
      }
      case Node::set:
      default: {
        const int s = add({Pattern::State::byte_set, n.bytes, -1, -1});
        return {s, {&states[s]->next}};
      }
    }
  }

  Frag optional(const Node& n) {
    Frag f = single(n);
    // The split either enters the node through next or skips it through alt, which stays dangling.
    const int s = add({Pattern::State::split, {}, f.start, -1});
    f.start = s;
    f.exits.push_back(&states[s]->alt);
    return f;
  }

  Frag star(const Node& n) {
    Frag f = single(n);
    const int s = add({Pattern::State::split, {}, f.start, -1});
    // The node's exits loop back to the split, leaving alt as the only way out.
    patch(f.exits, s);
    return {s, {&states[s]->alt}};
  }

  Frag repeated(const Node& n) {
    std::vector<Frag> parts;
    // Bounds expand into copies: a{2,4} gives two plain copies and two optional ones; a+ gives one
    // copy followed by a star. Up to 1000 copies of one node can result.
    for (int i = 0; i < n.min; ++i) parts.push_back(single(n));
    if (n.max < 0) {
      parts.push_back(star(n));
    } else {
      for (int i = n.min; i < n.max; ++i) parts.push_back(optional(n));
    }
    if (parts.empty()) {  // {0} or {0,0}: matches the empty text
      return sequence({});
    }
    Frag f = std::move(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      patch(f.exits, parts[i].start);
      f.exits = std::move(parts[i].exits);
    }
    return f;
  }
};

}  // namespace

std::expected<Pattern, std::string> Pattern::compile(std::string_view source) {
  Parser parser(source);
  auto alts = parser.parse();
  if (!alts) return std::unexpected(alts.error());
  Builder b;
  Frag f = b.alternation(*alts);
  // The match state closes every remaining exit, so no state keeps a -1 target after compiling.
  const int m = b.add({State::match, {}, -1, -1});
  Builder::patch(f.exits, m);
  Pattern p;
  p.source_ = std::string(source);
  p.start_ = f.start;
  p.states_.reserve(b.states.size());
  for (auto& s : b.states) {
    if (s->kind == State::split && s->alt == -2) s->alt = s->next;
    p.states_.push_back(*s);
  }
  return p;
}

// Simulates all threads in step: current holds the byte-consuming states alive before pos, and
// mark with generation adds each state at most once per step, keeping work to states times text
// length.
bool Pattern::search(std::string_view text) const {
  const std::size_t n = states_.size();
  std::vector<int> current, next, stack;
  std::vector<std::size_t> mark(n, static_cast<std::size_t>(-1));
  std::size_t generation = 0;
  bool matched = false;

  // Follows the empty moves from state s at position pos; byte-consuming states go to list.
  auto add = [&](int s, std::size_t pos, std::vector<int>& list) {
    stack.push_back(s);
    while (!stack.empty()) {
      const int t = stack.back();
      stack.pop_back();
      // A negative target is skipped, and a state already marked in this generation is not
      // expanded again.
      if (t < 0 || mark[t] == generation) continue;
      mark[t] = generation;
      const State& st = states_[t];
      switch (st.kind) {
        case State::byte_set: list.push_back(t); break;
        case State::match: matched = true; break;
        case State::split:
          stack.push_back(st.alt);
          stack.push_back(st.next);
          break;
        case State::start:
          // Start passes only at position 0 and end only at the end of the text; neither consumes
          // a byte.
          if (pos == 0) stack.push_back(st.next);
          break;
        case State::end:
          if (pos == text.size()) stack.push_back(st.next);
          break;
      }
    }
  };

  for (std::size_t pos = 0;; ++pos) {
    // Runs with the same generation as the list just built, so a state already reached from
    // earlier threads is not added twice.
    add(start_, pos, current);  // a search may begin at every position
    // The closure alone can reach the match state: "" or "a*" matches at position 0 before any
    // byte is read.
    if (matched) return true;
    if (pos == text.size()) return false;
    ++generation;
    next.clear();
    const auto byte = static_cast<unsigned char>(text[pos]);
    for (int s : current) {
      // A state whose byte set holds the byte moves to its next state at pos + 1; the others die.
      if (states_[s].set.test(byte)) add(states_[s].next, pos + 1, next);
    }
    if (matched) return true;
    std::swap(current, next);
  }
}

}  // namespace tw::skins
