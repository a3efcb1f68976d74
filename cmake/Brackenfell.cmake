# Warnings are errors only when BF_WERROR is on, as the presets CI builds
# with (CMakePresets.json) set it: a user's plain build on another compiler
# version, which may warn about things ours does not, still builds.
option(BF_WERROR "Treat compiler warnings as errors" OFF)

function(bf_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wdouble-promotion -Wformat=2)
  # NOTE: -Wnull-dereference is left out because g++ 12 at -O3 reports it on
  # vectors it cannot prove non-empty, and -Wrestrict stays a warning
  # because it fires inside libstdc++'s own string code (GCC bug 105329):
  # false positives both, which would fail a Release build.
  if(BF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
endfunction()

# bf_library(name [OBJECT] [SOURCES ...] [HEADERS ...] [FOLDERS ...] [DEPS ...] [PRIVATE_DEPS ...])
# One library per layer: static, or header-only without SOURCES, or with
# OBJECT a set of objects that go into the library linking it; alias
# bf::name, with bf_warnings.
#
# Code names a header by its path from the repository top
# ("platform/com/ptr.h"), but no layer sees the whole repository: each gets
# its own public include folder in the build tree, build/include/<name>,
# holding links to its public headers (HEADERS, or every .h of its folder)
# at those paths. A target sees its own files (those of its folder and of
# FOLDERS, through build/include/<name>.own) and the public headers of what
# it links, so an include of a layer it does not depend on does not
# compile. Tests and benchmarks see the whole tree.
function(bf_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;HEADERS;FOLDERS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(public ${PROJECT_BINARY_DIR}/include/${name})
  if(NOT ARG_HEADERS)
    file(GLOB ARG_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.h)
  endif()
  bf_link_files(${public} ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_HEADERS})
  if(NOT ARG_SOURCES)
    add_library(bf_${name} INTERFACE)
    add_library(bf::${name} ALIAS bf_${name})
    target_include_directories(bf_${name} INTERFACE ${public})
    target_link_libraries(bf_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  set(own ${PROJECT_BINARY_DIR}/include/${name}.own)
  foreach(folder ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_FOLDERS})
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*)
    list(FILTER files EXCLUDE REGEX "(\\.cpp|^CMakeLists\\.txt)$")
    bf_link_files(${own} ${folder} ${files})
  endforeach()
  set(kind STATIC)
  if(ARG_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(bf_${name} ${kind} ${ARG_SOURCES})
  add_library(bf::${name} ALIAS bf_${name})
  target_include_directories(bf_${name} PUBLIC ${public} PRIVATE ${own})
  target_compile_features(bf_${name} PUBLIC cxx_std_20)
  target_link_libraries(bf_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  bf_warnings(bf_${name})
endfunction()

# Links each of `files` (relative to `folder`) into the include folder
# `into`, at its path from the repository top.
function(bf_link_files into folder)
  foreach(file ${ARGN})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${folder}/${file})
    get_filename_component(dir ${into}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${folder}/${file} ${into}/${path} SYMBOLIC)
  endforeach()
endfunction()
