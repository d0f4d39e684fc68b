#pragma once
// Field rules of the decoded records and the English messages of their
// failures. Rules are written per field in the facility's notation
// ("required", "omitempty,oneof=light dark"); every function here is safe to
// call from many request threads at once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "result.h"

namespace kestrova {

// One failing field: the record's field name (not its JSON key), the rule
// that failed (without parameter) and the rule's parameter.
struct FieldError {
  std::string field;
  std::string tag;
  std::string param;
};

// Nothing when every rule holds; otherwise the messages of every failing
// field, in declaration order, joined by "; ".
std::optional<Error> ValidateStruct(const StandbyData&);
std::optional<Error> ValidateStruct(const WaitData&);
std::optional<Error> ValidateStruct(const AlertData&);
std::optional<Error> ValidateStruct(const PaymentData&);
std::optional<Error> ValidateStruct(const GateInData&);
std::optional<Error> ValidateStruct(const GateOutData&);
std::optional<Error> ValidateStruct(const IndicatorData&);
std::optional<Error> ValidateStruct(const ConfigData&);

std::string formatValidationError(const FieldError& failure);

// "LicensePlate" -> "license_plate": "_" before every ASCII capital but the
// first character, then full Unicode lower-casing; ill-formed UTF-8 becomes
// U+FFFD.
std::string toSnakeCase(std::string_view name);

// A text field as the checker sees it: absent only for an optional text that
// was not sent (or was null).
struct CheckedField {
  std::string_view name;
  std::string_view rules;
  const std::string* value;  // nullptr when absent
};

// Runs the rules of `fields` in order; exposed for records outside this module.
std::vector<FieldError> checkFields(const std::vector<CheckedField>& fields);

}  // namespace kestrova
