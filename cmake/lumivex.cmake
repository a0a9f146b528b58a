# Helpers shared by the targets of the tree.

# ccache, when it is installed and no launcher was chosen, caches every compilation; the test
# programs' precompiled header needs its "pch_defines,time_macros" sloppiness to be cached at all.
if(NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(LUMIVEX_CCACHE ccache)
  if(LUMIVEX_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${LUMIVEX_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${LUMIVEX_CCACHE})
  endif()
endif()
foreach(language C CXX)
  if(CMAKE_${language}_COMPILER_LAUNCHER MATCHES "ccache$")
    set(CMAKE_${language}_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros
                                            ${CMAKE_${language}_COMPILER_LAUNCHER})
  endif()
endforeach()

# lld links the many programs that take the library's objects several times faster than the default
# linker; the objects and their order are the same.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LUMIVEX_HAVE_LLD)
if(LUMIVEX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The test and benchmark programs are unity builds: the sources of a program are compiled a few at a
# time as one unit, so the headers they share are parsed once per batch. Their helpers therefore
# have names of their own or come from tests/support.
option(LUMIVEX_PROGRAM_UNITY_BUILD "Build the test and benchmark programs as unity builds" ON)
option(LUMIVEX_PROGRAM_PCH "Precompile the common headers of the test and benchmark programs" ON)
set(LUMIVEX_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unit of the test and benchmark unity builds")

# In the sanitizer build the programs' own code is compiled at -O1 (AddressSanitizer's recommended
# level) without variable tracking: the large test bodies then compile in well under half the time.
# The library, its modules and the fuzz harnesses keep the build type's flags; debug line
# information stays for the sanitizers' stack traces.
set(LUMIVEX_PROGRAM_SANITIZER_OPTIONS)
if(LUMIVEX_SANITIZE)
  set(LUMIVEX_PROGRAM_SANITIZER_OPTIONS -O1 -fno-var-tracking-assignments -fno-var-tracking)
endif()

# The headers most test and benchmark sources include, precompiled once per build (GCC takes a
# precompiled header made with the same flags, so each host is a program like those that reuse it).
set(LUMIVEX_PROGRAM_HEADERS <algorithm> <cmath> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional>
    <limits> <random> <string> <thread> <vector> <Vtrl/archive.h> <Vtrl/errors.h> <Vtrl/filesystem.h>
    <Vtrl/memoryfile.h> <Vtrl/module.h> <Vtrl/object.h> <Image/image.h> <Image/imageservices.h>)

# lumivex_precompiled_header_host(<name> <header>... LIBS ...): a small program whose precompiled
# header the test or benchmark programs reuse.
function(lumivex_precompiled_header_host name)
  cmake_parse_arguments(H "" "" "LIBS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp CONTENT "int main() { return 0; }\n")
  add_executable(${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ventrel image_inc ${H_LIBS})
  target_compile_options(${name} PRIVATE ${LUMIVEX_PROGRAM_SANITIZER_OPTIONS})
  if(LUMIVEX_PROGRAM_PCH)
    target_precompile_headers(${name} PRIVATE ${H_UNPARSED_ARGUMENTS} ${LUMIVEX_PROGRAM_HEADERS})
  endif()
endfunction()

# lumivex_program_build(<target> <host>): a test or benchmark program built as a unity build that
# reuses the precompiled header of <host>.
function(lumivex_program_build name host)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${LUMIVEX_PROGRAM_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE
                                                                                  ${LUMIVEX_UNITY_BATCH_SIZE})
  target_compile_options(${name} PRIVATE ${LUMIVEX_PROGRAM_SANITIZER_OPTIONS})
  if(LUMIVEX_PROGRAM_PCH)
    target_precompile_headers(${name} REUSE_FROM ${host})
  endif()
endfunction()

# lumivex_test(<name> SOURCES ... LIBS ...): one GoogleTest program registered with CTest.
function(lumivex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  # The main of every test program (its tests, or one of its modes), compiled once.
  if(NOT TARGET lumivex_test_main)
    add_library(lumivex_test_main OBJECT ${PROJECT_SOURCE_DIR}/tests/support/testmain.cpp)
    target_link_libraries(lumivex_test_main PRIVATE lumivex_testsupport GTest::gtest)
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:lumivex_test_main>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumivex_testsupport GTest::gtest)
  lumivex_program_build(${name} lumivex_test_pch)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VENTREL_TEST=1")
  # scripts/test.sh also runs every program once as a whole process, in the folder CTest runs it in.
  set_property(GLOBAL APPEND PROPERTY LUMIVEX_TEST_PROGRAMS "${CMAKE_CURRENT_BINARY_DIR}\t$<TARGET_FILE:${name}>")
endfunction()

# lumivex_fuzz_target(<name> SOURCES ... LIBS ... CORPUS <dir>): the harness is built
# with a replay driver so CTest runs the committed corpus in every test build; with
# LUMIVEX_FUZZ it is linked against libFuzzer instead.
function(lumivex_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(LUMIVEX_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    # The replay driver is compiled once for every harness.
    if(NOT TARGET lumivex_fuzz_replay)
      add_library(lumivex_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(${name} ${F_SOURCES} $<TARGET_OBJECTS:lumivex_fuzz_replay>)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS} lumivex_testsupport)
  if(NOT LUMIVEX_FUZZ)
    add_test(NAME ${name}_corpus COMMAND ${name} ${F_CORPUS})
  endif()
endfunction()

# lumivex_static_library(<name> <source dir> INCLUDE <dir> LIBS ...): a static library
# of every *.cpp in the folder; an interface target while the folder has headers only.
function(lumivex_static_library name dir)
  cmake_parse_arguments(L "" "INCLUDE" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${L_INCLUDE})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${L_INCLUDE})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# lumivex_extension_module(<file name without .so> SOURCES ... LIBS ...): an extension module,
# built as "<name>.so" into the output folder and installed beside the library. The sources see
# the module's file name as LUMIVEX_MODULE_FILE_NAME, a narrow string literal, and embed it as the
# record the extensions manager checks before loading:
#   VTRL_MODULE_VERSION_INFO("OriginalFilename", LUMIVEX_MODULE_FILE_NAME);
# so the record and the file name come from one place. NO_INSTALL leaves it out of the install
# (for the modules of the loader's tests).
function(lumivex_extension_module name)
  cmake_parse_arguments(M "NO_INSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name})
  target_compile_definitions(${name} PRIVATE LUMIVEX_MODULE_FILE_NAME="$<TARGET_FILE_NAME:${name}>")
  target_link_libraries(${name} PRIVATE ventrel image_inc ${M_LIBS})
  if(NOT M_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    # Programs that load the modules at run time (the example host) depend on this list.
    set_property(GLOBAL APPEND PROPERTY LUMIVEX_EXTENSION_MODULES ${name})
  endif()
endfunction()

# Headers shared by the tests and the fuzz harnesses.
add_library(lumivex_testsupport INTERFACE)
target_include_directories(lumivex_testsupport INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)
