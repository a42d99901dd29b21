/*
 * Compiles a draft-07 JSON schema into a tree of Node values and checks JSON instances against it.
 * SchemaValidator::compile first creates an empty Node for each definition, then lets Compiler
 * fill them and the root. Compiler turns each $ref into a pointer to a definition node and rejects
 * any keyword it does not handle. A final pass refuses chains of $ref that loop. errors walks the
 * tree with an Evaluator, which records each failed keyword under a JSON Pointer to the failing
 * value and stops the whole walk once the caller's limit is reached; skin_schema_validator builds
 * one shared validator from the embedded skin schema on first use.
 */
#include "skins/schema.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/json_reader.hpp"
#include "base/json_write.hpp"
#include "skins/pattern.hpp"

namespace tw::skins {

using nlohmann::json;

// One compiled schema. A node made from a $ref holds only ref; every other node holds the keywords
// that were present, and an optional field left empty means its keyword was absent, so check skips
// it.
struct SchemaValidator::Node {
  // Points at a node owned by SchemaValidator::definitions_; those nodes live on the heap, so
  // moving the validator leaves the pointer valid.
  const Node* ref = nullptr;
  std::optional<std::string> type;
  std::optional<json> const_value;
  std::optional<json> enum_values;
  // Any JSON number; compare_numbers decides at check time whether integers or doubles are
  // compared.
  std::optional<json> minimum, maximum;
  // Counts from count_of, so never negative; lengths are in code points, item counts in array
  // elements.
  std::optional<std::uint64_t> min_length, max_length, min_items, max_items;
  std::optional<Pattern> pattern;
  // Schema applied to every element of an array; when absent, elements are not checked.
  std::unique_ptr<Node> items;
  std::vector<std::string> required;
  // Each named member's schema; members not listed here are checked only when no_additional is
  // set, which reports them all in one error.
  std::map<std::string, std::unique_ptr<Node>> properties;
  bool no_additional = false;
};

namespace {

using Node = SchemaValidator::Node;

// Compact JSON text of a value, used to quote instances and schema values in error descriptions.
std::string json_text(const json& v) { return base::to_json_compact(v); }

// Escapes one member name as a JSON Pointer segment, so "a/b~c" gives "a~1b~0c" and a slash inside
// a name cannot be read as a path separator.
std::string pointer_segment(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx): "é"
// as C3 A9 counts 1. This is the length minLength and maxLength compare against.
std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Integers in the JSON model count, and so do floats with no fractional part: 3.0 is an integer;
// 3.5, infinity and NaN are not.
bool is_integer(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

// Negative when a < b, zero when equal, positive when a > b; both are JSON numbers.
int compare_numbers(const json& a, const json& b) {
  // A float on either side makes both sides compare as doubles.
  if (a.is_number_float() || b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Two integers widen to 128 bits, where every int64 and uint64 value fits, so
  // 18446744073709551615 compares greater than -1 instead of wrapping.
  auto wide = [](const json& v) -> __int128 {
    return v.is_number_unsigned() ? static_cast<__int128>(v.get<std::uint64_t>())
                                  : static_cast<__int128>(v.get<std::int64_t>());
  };
  const __int128 x = wide(a), y = wide(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Maps a schema type name to the value's kind; "number" accepts integers too. An unknown name
// matches nothing, though Compiler only admits the seven names tested here.
bool has_type(const json& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "number") return v.is_number();
  if (type == "integer") return is_integer(v);
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  return false;
}

// Accepts an unsigned integer or a signed integer of zero or more; a float such as 2.0 is refused.
std::expected<std::uint64_t, std::string> count_of(const json& v, const char* keyword) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    return std::unexpected(std::string(keyword) + " must be a non-negative integer");
  return v.get<std::uint64_t>();
}

// Fills Node trees from schema JSON. It holds the definitions map so that each $ref resolves to
// the node for that name, which may still be empty when the reference is compiled.
class Compiler {
 public:
  explicit Compiler(const std::map<std::string, std::unique_ptr<Node>>& defs) : defs_(defs) {}

  // Recurses for items and properties with top false, so $schema and definitions are accepted only
  // at the root. The root's definitions are compiled separately by SchemaValidator::compile and
  // are skipped here. The first problem found ends compilation with its message.
  std::expected<void, std::string> compile(const json& s, Node& node, bool top) {
    if (!s.is_object()) return std::unexpected(std::string("a schema must be an object"));
    if (auto r = s.find("$ref"); r != s.end()) {
      // A $ref must stand alone: {"$ref": "#/definitions/x", "type": "string"} is refused rather
      // than half-applied.
      if (s.size() != 1) return std::unexpected(std::string("$ref with sibling keywords"));
      if (!r->is_string()) return std::unexpected(std::string("$ref must be a string"));
      const std::string& target = r->get_ref<const std::string&>();
      const std::string prefix = "#/definitions/";
      // Only local references of the form #/definitions/name are supported; the text after the
      // prefix is looked up as the definition's name as it stands.
      if (target.rfind(prefix, 0) != 0) return std::unexpected("unsupported $ref " + target);
      auto d = defs_.find(target.substr(prefix.size()));
      if (d == defs_.end()) return std::unexpected("unresolved $ref " + target);
      node.ref = d->second.get();
      return {};
    }
    for (const auto& [key, value] : s.items()) {
      if (key == "$schema") {
        if (!top) return std::unexpected(std::string("$schema below the top level"));
        // The $schema value must equal the draft-07 identifier exactly.
        if (value != "http://json-schema.org/draft-07/schema#")
          return std::unexpected(std::string("the schema is not draft-07"));
      } else if (key == "definitions") {
        if (!top) return std::unexpected(std::string("definitions below the top level"));
      } else if (key == "type") {
        static const std::set<std::string> names{"object", "array", "string", "number", "integer", "boolean", "null"};
        if (!value.is_string() || !names.contains(value.get<std::string>()))
          return std::unexpected(std::string("unsupported type"));
        node.type = value.get<std::string>();
      } else if (key == "const") {
        // Any JSON value, compared whole against the instance at check time.
        node.const_value = value;
      } else if (key == "enum") {
        if (!value.is_array() || value.empty()) return std::unexpected(std::string("enum must be a non-empty array"));
        node.enum_values = value;
      } else if (key == "minimum" || key == "maximum") {
        if (!value.is_number()) return std::unexpected(key + " must be a number");
        (key == "minimum" ? node.minimum : node.maximum) = value;
      } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems") {
        auto n = count_of(value, key.c_str());
        if (!n) return std::unexpected(n.error());
        if (key == "minLength") node.min_length = *n;
        else if (key == "maxLength") node.max_length = *n;
        else if (key == "minItems") node.min_items = *n;
        else node.max_items = *n;
      } else if (key == "pattern") {
        if (!value.is_string()) return std::unexpected(std::string("pattern must be a string"));
        auto p = Pattern::compile(value.get<std::string>());
        // The pattern's own compile error is prefixed with the pattern as JSON text.
        if (!p) return std::unexpected("pattern " + json_text(value) + ": " + p.error());
        node.pattern = std::move(*p);
      } else if (key == "items") {
        node.items = std::make_unique<Node>();
        if (auto r = compile(value, *node.items, false); !r) return r;
      } else if (key == "required") {
        if (!value.is_array()) return std::unexpected(std::string("required must be an array"));
        for (const auto& name : value) {
          if (!name.is_string()) return std::unexpected(std::string("required must list strings"));
          node.required.push_back(name.get<std::string>());
        }
      } else if (key == "properties") {
        if (!value.is_object()) return std::unexpected(std::string("properties must be an object"));
        for (const auto& [name, sub] : value.items()) {
          auto child = std::make_unique<Node>();
          if (auto r = compile(sub, *child, false); !r) return r;
          node.properties.emplace(name, std::move(child));
        }
      } else if (key == "additionalProperties") {
        // Only the literal false is accepted; true or a schema object is refused.
        if (value != false) return std::unexpected(std::string("only additionalProperties false is supported"));
        node.no_additional = true;
      } else {
        // An unknown key, including an annotation such as title, fails compilation here.
        return std::unexpected("unsupported keyword " + key);
      }
    }
    return {};
  }

 private:
  // A reference into the validator's map, so the Compiler must not outlive it.
  const std::map<std::string, std::unique_ptr<Node>>& defs_;
};

// Walks a Node tree alongside an instance, appending a SchemaError for each failed keyword. path_
// mirrors the position in the instance, and report's result is passed up so that reaching the
// limit unwinds the whole walk at once.
class Evaluator {
 public:
  Evaluator(std::vector<SchemaError>& out, std::size_t limit) : out_(out), limit_(limit) {}

  // Returns false once the limit is reached, so callers stop walking.
  bool check(const Node& node, const json& v) {
    // A reference node carries no keywords of its own; its target is checked at the same path, and
    // the cycle check in compile ensures the chain ends.
    if (node.ref) return check(*node.ref, v);
    // A wrong type is reported but does not stop the other keywords, each of which applies only to
    // values of its own kind.
    if (node.type && !has_type(v, *node.type)) {
      if (!report(json_text(v) + " is not of type \"" + *node.type + "\"")) return false;
    }
    if (node.const_value && v != *node.const_value) {
      if (!report(json_text(*node.const_value) + " was expected")) return false;
    }
    if (node.enum_values) {
      bool found = false;
      for (const auto& option : *node.enum_values) found = found || option == v;
      if (!found && !report(json_text(v) + " is not one of " + json_text(*node.enum_values))) return false;
    }
    if (v.is_number()) {
      if (node.minimum && compare_numbers(v, *node.minimum) < 0 &&
          !report(json_text(v) + " is less than the minimum of " + json_text(*node.minimum)))
        return false;
      if (node.maximum && compare_numbers(v, *node.maximum) > 0 &&
          !report(json_text(v) + " is greater than the maximum of " + json_text(*node.maximum)))
        return false;
    }
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // Code points are counted only when a length bound is present.
      const std::size_t n = (node.min_length || node.max_length) ? code_points(s) : 0;
      if (node.min_length && n < *node.min_length &&
          !report(json_text(v) + " is shorter than " + counted(*node.min_length, "character")))
        return false;
      if (node.max_length && n > *node.max_length &&
          !report(json_text(v) + " is longer than " + counted(*node.max_length, "character")))
        return false;
      // search succeeds on a match anywhere in the string, so a pattern needs ^ and $ to constrain
      // the whole value.
      if (node.pattern && !node.pattern->search(s) &&
          !report(json_text(v) + " does not match \"" + node.pattern->source() + "\""))
        return false;
    }
    if (v.is_array()) {
      if (node.min_items && v.size() < *node.min_items &&
          !report(json_text(v) + " has less than " + counted(*node.min_items, "item")))
        return false;
      if (node.max_items && v.size() > *node.max_items &&
          !report(json_text(v) + " has more than " + counted(*node.max_items, "item")))
        return false;
      // Each element is checked under its index as the pointer segment, e.g. /2 for the third
      // element.
      if (node.items) {
        for (std::size_t i = 0; i < v.size(); ++i) {
          path_.push_back(std::to_string(i));
          const bool go_on = check(*node.items, v[i]);
          path_.pop_back();
          if (!go_on) return false;
        }
      }
    }
    if (v.is_object()) {
      // Missing required members are reported in the order the schema lists them, before any
      // member is checked.
      for (const auto& name : node.required) {
        if (!v.contains(name) && !report(json_text(json(name)) + " is a required property")) return false;
      }
      std::vector<std::string> unexpected;
      // Members are visited in the object's iteration order; each one with a schema is checked
      // under its escaped name, and the rest are collected for additionalProperties.
      for (const auto& [name, member] : v.items()) {
        auto p = node.properties.find(name);
        if (p == node.properties.end()) {
          unexpected.push_back(name);
          continue;
        }
        path_.push_back(pointer_segment(name));
        const bool go_on = check(*p->second, member);
        path_.pop_back();
        if (!go_on) return false;
      }
      // All unlisted members go into one error: members x and y give "Additional properties are
      // not allowed ('x', 'y' were unexpected)".
      if (node.no_additional && !unexpected.empty()) {
        std::string names;
        for (const auto& name : unexpected) names += (names.empty() ? "'" : ", '") + name + "'";
        if (!report("Additional properties are not allowed (" + names +
                    (unexpected.size() == 1 ? " was" : " were") + " unexpected)"))
          return false;
      }
    }
    return true;
  }

 private:
  // Pluralises the noun unless the count is 1: counted(1, "item") is "1 item", counted(3, "item")
  // is "3 items".
  static std::string counted(std::uint64_t limit, const char* noun) {
    return std::to_string(limit) + " " + noun + (limit == 1 ? "" : "s");
  }

  // Joins the path into a pointer ("" at the root, "/a/0" below), appends the error, and returns
  // whether there is room for another, so with limit 2 the second report returns false.
  bool report(std::string description) {
    std::string pointer;
    for (const auto& seg : path_) pointer += "/" + seg;
    out_.push_back({std::move(pointer), std::move(description)});
    return out_.size() < limit_;
  }

  std::vector<SchemaError>& out_;
  std::size_t limit_;
  // Escaped pointer segments from the root to the value being checked.
  std::vector<std::string> path_;
};

}  // namespace

// Defaulted here, where Node is complete, because destroying the unique_ptr members needs its
// definition.
SchemaValidator::SchemaValidator() = default;
SchemaValidator::SchemaValidator(SchemaValidator&&) noexcept = default;
SchemaValidator& SchemaValidator::operator=(SchemaValidator&&) noexcept = default;
SchemaValidator::~SchemaValidator() = default;

std::expected<SchemaValidator, std::string> SchemaValidator::compile(const json& schema) {
  SchemaValidator v;
  if (!schema.is_object()) return std::unexpected(std::string("a schema must be an object"));
  if (auto defs = schema.find("definitions"); defs != schema.end()) {
    if (!defs->is_object()) return std::unexpected(std::string("definitions must be an object"));
    // Every definition exists before any is compiled, so they may refer to each other.
    for (const auto& [name, _] : defs->items()) v.definitions_.emplace(name, std::make_unique<Node>());
    Compiler c(v.definitions_);
    for (const auto& [name, sub] : defs->items()) {
      // definitions_.at finds the node just emplaced. A failure in any definition fails the whole
      // compile, even when nothing refers to that definition.
      if (auto r = c.compile(sub, *v.definitions_.at(name), false); !r) return std::unexpected(r.error());
    }
  }
  v.root_ = std::make_unique<Node>();
  Compiler c(v.definitions_);
  if (auto r = c.compile(schema, *v.root_, true); !r) return std::unexpected(r.error());
  // A definition that only refers to itself would loop forever.
  for (const auto& [name, node] : v.definitions_) {
    const Node* n = node.get();
    // Follows the $ref hops from each definition. With N definitions, a chain that does not loop
    // has fewer than N hops, so more than N means a loop. For A→B→A with N of 2, the check fails
    // on the fourth step, when hops is 3.
    for (std::size_t hops = 0; n->ref; ++hops) {
      if (hops > v.definitions_.size()) return std::unexpected("$ref cycle through " + name);
      n = n->ref;
    }
  }
  return v;
}

std::vector<SchemaError> SchemaValidator::errors(const json& instance, std::size_t limit) const {
  std::vector<SchemaError> out;
  // With limit 0 nothing is evaluated: report appends before comparing against the limit, so an
  // Evaluator would otherwise return one error.
  if (limit == 0) return out;
  Evaluator e(out, limit);
  e.check(*root_, instance);
  return out;
}

// Evaluation stops at the first reported error, so later keywords are never checked.
std::optional<SchemaError> SchemaValidator::first_error(const json& instance) const {
  auto all = errors(instance, 1);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

// The schema text is compiled into the program from the included file's string literal.
const char* skin_schema_text() {
  return
#include "skins/skin_schema.json.inc"
      ;
}

// The validator is created with new and never deleted, so the returned reference stays valid for
// the whole run, including static destruction.
const SchemaValidator& skin_schema_validator() {
  static const SchemaValidator* validator = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    // Parsed strictly; on failure the parser's reason is printed before the program aborts.
    auto schema = base::parse_json_strict(skin_schema_text());
    if (!schema) {
      std::fprintf(stderr, "皮肤规范无效: %s\n", schema.error().to_string().c_str());
      std::abort();
    }
    auto compiled = SchemaValidator::compile(*schema);
    if (!compiled) {
      std::fprintf(stderr, "无法加载皮肤规范: %s\n", compiled.error().c_str());
      std::abort();
    }
    validator = new SchemaValidator(std::move(*compiled));
  });
  return *validator;
}

}  // namespace tw::skins
