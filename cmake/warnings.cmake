# Warnings, and with RAW12TO10_WERROR warnings as errors, for the project's
# own targets alone: code built alongside them from elsewhere (GoogleTest
# built for a cross target) keeps the flags its own project gives it.
function(raw12to10_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${RAW12TO10_WERROR}>:-Werror>)
  endforeach()
endfunction()
