// JSON Schema (draft-07) validation for the keywords the skin schema uses: $ref to
// "#/definitions/...", type, const, enum, minimum, maximum, minLength, maxLength, pattern,
// minItems, maxItems, items, required, properties and additionalProperties (false).
// Compiling refuses any other keyword, so a schema that uses one cannot be half-checked.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::skins {

struct SchemaError {
  std::string instance_path;  // JSON Pointer of the failing value; empty for the value itself
  std::string description;

  friend bool operator==(const SchemaError&, const SchemaError&) = default;
};

class SchemaValidator {
 public:
  struct Node;

  static std::expected<SchemaValidator, std::string> compile(const nlohmann::json& schema);

  // The errors in evaluation order, at most limit of them.
  std::vector<SchemaError> errors(const nlohmann::json& instance, std::size_t limit = SIZE_MAX) const;
  std::optional<SchemaError> first_error(const nlohmann::json& instance) const;

  SchemaValidator(SchemaValidator&&) noexcept;
  SchemaValidator& operator=(SchemaValidator&&) noexcept;
  ~SchemaValidator();

 private:
  SchemaValidator();
  std::unique_ptr<Node> root_;
  std::map<std::string, std::unique_ptr<Node>> definitions_;
};

// The skin document schema as the program carries it.
const char* skin_schema_text();

// The validator compiled from skin_schema_text(), built once on first use by whichever thread
// gets there first (others wait). A schema that does not parse or compile is a build fault:
// it aborts the program with "皮肤规范无效" or "无法加载皮肤规范" and the reason.
const SchemaValidator& skin_schema_validator();

}  // namespace tw::skins
