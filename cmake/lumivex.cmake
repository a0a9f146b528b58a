# Helpers shared by the targets of the tree.

# lumivex_test(<name> SOURCES ... LIBS ...): one GoogleTest program registered with CTest.
function(lumivex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumivex_testsupport GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VENTREL_TEST=1")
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
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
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
  endif()
endfunction()

# Headers shared by the tests and the fuzz harnesses.
add_library(lumivex_testsupport INTERFACE)
target_include_directories(lumivex_testsupport INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)
