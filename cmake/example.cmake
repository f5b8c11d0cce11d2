# The standard's values for the tests that are no C++, from their one home:
# each one-line value of hostlib/module/example.h becomes the variable example_NAME,
# and example_NAME=VALUE in the list exampleenvironment, for the environment
# of the shell tests.
file(STRINGS ${PROJECT_SOURCE_DIR}/hostlib/module/example.h examplelines
  REGEX "^inline constexpr const char \\*[a-z0-9]+ = \"[0-9a-f]+\";$")
set(exampleenvironment)
foreach(line IN LISTS examplelines)
  string(REGEX REPLACE "^inline constexpr const char \\*([a-z0-9]+) = \"([0-9a-f]+)\";$" "\\1;\\2" pair "${line}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  set(example_${name} ${value})
  list(APPEND exampleenvironment example_${name}=${value})
endforeach()
