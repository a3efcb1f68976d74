# bf_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per layer: alias bf::name, include root at the
# repository top (so code includes "platform/com/ptr.h"), warnings as errors.
function(bf_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wdouble-promotion -Wformat=2 -Werror)
  # NOTE: -Wnull-dereference is left out because g++ 12 at -O3 reports it on
  # vectors it cannot prove non-empty, and -Wrestrict stays a warning
  # because it fires inside libstdc++'s own string code (GCC bug 105329):
  # false positives both, which would fail a Release build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=restrict)
  endif()
endfunction()

function(bf_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(bf_${name} STATIC ${ARG_SOURCES})
  add_library(bf::${name} ALIAS bf_${name})
  target_include_directories(bf_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_features(bf_${name} PUBLIC cxx_std_20)
  target_link_libraries(bf_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  bf_warnings(bf_${name})
endfunction()
