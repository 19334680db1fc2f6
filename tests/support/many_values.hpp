#pragma once
// JSON texts of an exact number of values (each scalar, array and object counted once), in the
// shapes a page may give them: wide, keyed, deep, or like the lines of a fiscal receipt.

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

enum class ValueShape { numbers, empty_objects, keyed, nested, receipt_lines };

// The shape's name for a test case: letters and "_" only.
std::string_view shape_name(ValueShape shape);

// One value that holds `values` values in all (at least 1): an array or object of them.
std::string value_of(ValueShape shape, std::size_t values);

// {"type":`type`,"x":...}, a job message of `values` values in all (at least 3).
std::string job_with_values(std::string_view type, ValueShape shape, std::size_t values);

}  // namespace test_support
